// A program under test on a pseudo-terminal, started the way a shell starts a job: a
// session of its own with the terminal as its controlling terminal (a small leader
// process in the shell's place) and the program in a process group of its own in the
// terminal's foreground, so that a stop signal really stops it and SIGCONT goes on.
// The terminal's settings are read before the program exists, and a test waits for a
// known point (a text on the screen, a process state, the terminal's settings) before it
// acts, with a generous guard time-out against hangs. Used by the host tests of both
// programs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/exec_line.h"

namespace testing_support {

// A terminal in the cooked mode a shell leaves it in: line editing, echo, and the keys
// that send SIGINT (Ctrl-C), SIGQUIT (Ctrl-\) and SIGTSTP (Ctrl-Z).
inline termios CookedTerminal()
{
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_cflag = CS8 | CREAD;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN | ECHOE | ECHOK;
    cooked.c_cc[VINTR] = 3;
    cooked.c_cc[VQUIT] = 28;
    cooked.c_cc[VSUSP] = 26;
    cooked.c_cc[VEOF] = 4;
    cooked.c_cc[VMIN] = 1;
    cfsetspeed(&cooked, B38400);
    return cooked;
}

class TerminalJob {
public:
    TerminalJob(const std::vector<std::string>& args, const std::vector<std::string>& environment, const std::string& cwd)
    {
        termios cooked = CookedTerminal();
        if (::openpty(&master, &slave, nullptr, &cooked, nullptr) != 0)
            return;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::tcgetattr(slave, &before);
        const ExecLine line(args, environment);
        int report[2];
        int go[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
            return;
        leader = ::fork();
        if (leader == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            const pid_t job = ::fork();
            if (job == 0) {
                ::setpgid(0, 0);
                char started = 0;
                if (::read(go[0], &started, 1) != 1)  // in the foreground first
                    ::_exit(126);
                const rlimit noCore = {0, 0};
                ::setrlimit(RLIMIT_CORE, &noCore);
                for (int fd = 0; fd <= 2; ++fd)
                    ::dup2(slave, fd);
                if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
                    ::_exit(126);
                line.Exec();
            }
            ::setpgid(job, job);
            ::tcsetpgrp(slave, job);
            (void)!::write(go[1], "g", 1);
            (void)!::write(report[1], &job, sizeof job);
            int status = 0;
            while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        ::close(go[0]);
        ::close(go[1]);
        ::close(report[1]);
        if (::read(report[0], &pid, sizeof pid) != sizeof pid)
            pid = -1;
        ::close(report[0]);
    }
    ~TerminalJob()
    {
        if (pid > 0)
            ::kill(pid, SIGKILL);
        if (leader > 0)
            ::waitpid(leader, nullptr, 0);
        ::close(master);
        ::close(slave);
    }
    TerminalJob(const TerminalJob&) = delete;
    TerminalJob& operator=(const TerminalJob&) = delete;

    // Reads the screen until `text` has appeared on it.
    bool AwaitText(const std::string& text, int seconds = 20)
    {
        return AwaitCondition([&] { return seen.find(text) != std::string::npos; }, seconds);
    }
    // The program's state letter in /proc ('T' stopped, 'S' asleep, ...).
    char State() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t end = line.rfind(") ");
        return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
    }
    termios Settings() const
    {
        termios now{};
        ::tcgetattr(slave, &now);
        return now;
    }
    // Reads the screen meanwhile, until `done` holds.
    bool AwaitCondition(const std::function<bool()>& done, int seconds = 20)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            ReadSome(10);
        }
        return true;
    }
    bool Type(const std::string& keys) { return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()); }
    // Waits for the program's end, reading the screen; the status as a shell shows it
    // (128 + the signal that ended it), -1 when the guard time ran out.
    int Wait(int seconds = 60)
    {
        int status = 0;
        const bool ended = AwaitCondition([&] { return ::waitpid(leader, &status, WNOHANG) == leader; }, seconds);
        if (!ended)
            return -1;
        leader = -1;
        pid = -1;
        while (ReadSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int master = -1;
    int slave = -1;  // kept open here: the settings stay readable after the end
    pid_t leader = -1;
    pid_t pid = -1;
    termios before{};
    std::string seen;

private:
    bool ReadSome(int timeoutMs)
    {
        struct pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
        return true;
    }
};

inline bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

inline bool RawWithoutEcho(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

}  // namespace testing_support
