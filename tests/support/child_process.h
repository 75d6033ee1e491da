// A program under test run as a child process with chosen arguments, environment,
// working folder and standard descriptors, its standard output and standard error read
// from pipes while it runs. Tests wait for a known text on the output before they act
// (a signal, a key), and for its end with a generous guard time-out against hangs.
// Used by the host tests of both programs and of the platform.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/exec_line.h"

namespace testing_support {

struct ChildSetup {
    std::vector<std::string> argv;  // argv[0] is the binary's path
    std::vector<std::string> env;   // added to PATH and TZ=UTC
    std::string cwd;
    std::string input = "/dev/null";  // a path opened as standard input
    std::string output;               // a path opened as standard output; empty: a pipe
    bool outputClosed = false;        // standard output a pipe whose reading end is closed
    bool errorOnOutput = false;       // standard error joins standard output
    int terminal = -1;                // a terminal for all three standard descriptors
    bool ownGroup = false;            // a process group of its own (with its printer command)
    std::vector<int> ignored;         // signals ignored from the start, as nohup does
};

class ChildProcess {
public:
    explicit ChildProcess(const ChildSetup& setup)
    {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (setup.terminal < 0 && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
            return;
        int closed[2] = {-1, -1};
        if (setup.outputClosed && ::pipe2(closed, O_CLOEXEC) == 0)
            ::close(closed[0]);
        const ExecLine line(setup.argv, setup.env);
        pid = ::fork();
        if (pid == 0) {
            if (setup.ownGroup)
                ::setpgid(0, 0);
            for (int signal : setup.ignored)
                ::signal(signal, SIG_IGN);
            const rlimit noCore = {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0)
                ::_exit(126);
            if (setup.terminal >= 0) {
                for (int fd = 0; fd <= 2; ++fd)
                    ::dup2(setup.terminal, fd);
            } else {
                const int in = ::open(setup.input.c_str(), O_RDONLY);
                ::dup2(in, 0);
                const int o = setup.outputClosed     ? closed[1]
                              : setup.output.empty() ? out[1]
                                                     : ::open(setup.output.c_str(), O_WRONLY);
                ::dup2(o, 1);
                ::dup2(setup.errorOnOutput ? o : err[1], 2);
            }
            line.Exec();
        }
        if (closed[1] >= 0)
            ::close(closed[1]);
        if (setup.terminal < 0) {
            ::close(out[1]);
            ::close(err[1]);
            outFd = out[0];
            errFd = err[0];
        }
    }
    ~ChildProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (group > 0)
            ::kill(-group, SIGKILL);
        if (outFd >= 0)
            ::close(outFd);
        if (errFd >= 0)
            ::close(errFd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output (and error) until `text` has appeared on standard output.
    bool AwaitOutput(const std::string& text, int seconds = 20) { return AwaitText(out, text, seconds); }
    // The same for a text on standard error.
    bool AwaitError(const std::string& text, int seconds = 20) { return AwaitText(err, text, seconds); }

    // Waits until the child sits in poll: a program on the host polls only where it waits
    // for the printer (or for room on an output, which the test keeps reading), so this is
    // the known point where a signal finds the run held by its printer.
    // Waits until the child is inside the system call `number` (a blocked write, say).
    bool AwaitSyscall(long number, int seconds = 20)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
            long current = -1;
            in >> current;
            if (current == number)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            ReadSome(10);
        }
    }

    bool AwaitPoll(int seconds = 20)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
            long number = -1;
            in >> number;
#ifdef SYS_poll
            if (number == SYS_poll)
                return true;
#endif
            if (number == SYS_ppoll)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            ReadSome(10);
        }
    }

    // Waits for the end, reading everything; the status as a shell shows it (128 + the
    // signal for a child a signal ended), or -1 when the guard time ran out. A printer
    // command the child left behind may hold the pipes open: once the child has ended,
    // what it wrote is in them, and only that is read.
    int Wait(int seconds = 60)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        for (;;) {
            if (ReadSome(20) < 0)
                ::poll(nullptr, 0, 20);
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid)
                break;
            if (std::chrono::steady_clock::now() > until)
                return -1;
        }
        pid = -1;
        while (ReadSome(0) > 0) {
        }
        waitStatus = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The child's process group is killed as the test ends (a printer command left
    // behind by a run that a signal ended).
    void KillGroupAtEnd() { group = pid; }

    pid_t pid = -1;
    int waitStatus = 0;  // as waitpid gave it, once Wait has seen the end
    std::string out;
    std::string err;

private:
    bool AwaitText(const std::string& seen, const std::string& text, int seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (seen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until || ReadSome(100) < 0)
                return seen.find(text) != std::string::npos;
        }
        return true;
    }

    // Reads what the pipes hold, waiting up to timeoutMs: 1 when something was read or a
    // pipe ended, 0 when nothing came, -1 once both have ended.
    int ReadSome(int timeoutMs)
    {
        struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (outFd < 0 && errFd < 0)
            return -1;
        if (::poll(fds, 2, timeoutMs) <= 0)
            return 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? outFd : errFd;
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
        return 1;
    }

    int outFd = -1;
    int errFd = -1;
    pid_t group = -1;
};

}  // namespace testing_support
