// The console on a terminal, under a pseudo-terminal: raw input without echo while a
// program reads keys, the settings given back after a normal end and after SIGTERM,
// and ESC E turned into the terminal's clear sequence.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/platform/host/console/pty_run.h"

namespace {

struct Pty {
    int master = -1;
    pid_t pid = -1;
    termios before{};     // the terminal's settings before the program started
    bool started = false; // the program was started after `before` was read
    std::string seen;

    // The child waits at a gate until the terminal's settings have been read, so `before`
    // is never what the program has already switched to.
    explicit Pty(const char* job)
    {
        int gate[2];
        if (::pipe(gate) != 0)
            return;
        pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::close(gate[1]);
            char go = 0;
            if (::read(gate[0], &go, 1) != 1)
                ::_exit(126);
            ::close(gate[0]);
            char* argv[] = {const_cast<char*>(PROBE_BINARY), const_cast<char*>(job), nullptr};
            char* envp[] = {const_cast<char*>("TZ=UTC"), nullptr};
            ::execve(PROBE_BINARY, argv, envp);
            ::_exit(127);
        }
        ::close(gate[0]);
        started = pid > 0 && ::tcgetattr(master, &before) == 0 && ::write(gate[1], "g", 1) == 1;
        ::close(gate[1]);
    }
    ~Pty()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(master);
    }
    // Reads until `text` has been seen (or 5 seconds pass).
    bool WaitFor(const std::string& text) { return pty_test::ReadUntil(master, seen, text, 500); }
    int Wait()
    {
        int status = 0;
        WaitFor("\x01never");  // drains the output until the program has gone
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(Terminal, RawWithoutEchoForTheRunAndRestoredAtTheEnd)
{
    Pty pty("keys");
    ASSERT_TRUE(pty.started);
    const termios& before = pty.before;
    // "ready" comes after the program has switched the terminal.
    ASSERT_TRUE(pty.WaitFor("ready")) << pty.seen;
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.master, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(during.c_oflag, before.c_oflag);
    // Keys come one at a time, CR as CR, and Ctrl-C as the byte 03h, not a signal.
    ASSERT_EQ(::write(pty.master, "q\r", 2), 2);
    EXPECT_TRUE(pty.WaitFor("KqK\r")) << pty.seen;
    ASSERT_EQ(::write(pty.master, "\x03", 1), 1);
    EXPECT_TRUE(pty.WaitFor("^C")) << pty.seen;
    const int status = pty.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
    EXPECT_EQ(pty.seen.find("q\r\n"), std::string::npos) << "the key was echoed";
}

TEST(Terminal, RestoredAfterSigterm)
{
    Pty pty("keys");
    ASSERT_TRUE(pty.started);
    const termios& before = pty.before;
    // "ready" comes after the program has switched the terminal.
    ASSERT_TRUE(pty.WaitFor("ready")) << pty.seen;
    ASSERT_EQ(::kill(pty.pid, SIGTERM), 0);
    const int status = pty.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
    EXPECT_NE(pty.seen.find("platform_probe: terminated"), std::string::npos) << pty.seen;
}

TEST(Terminal, ClearScreenBecomesTheTerminalsOwnSequence)
{
    Pty pty("clear");
    ASSERT_TRUE(pty.started);
    pty.Wait();
    EXPECT_NE(pty.seen.find("\x1b[H\x1b[2Jx"), std::string::npos) << pty.seen;
}

}  // namespace
