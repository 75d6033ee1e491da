// A program started under a pseudo-terminal with a chosen environment and working
// directory: keys typed at it, everything it writes to the terminal collected, its exit
// waited for. Used by the code page tests of the console; ReadUntil by the terminal tests too.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/exec_line.h"

namespace pty_test {

// Reads the terminal's output into `seen` until it holds `text`, the program has gone
// (the read fails), or `tries` polls of 10 ms each pass; whether `text` was seen.
inline bool ReadUntil(int master, std::string& seen, std::string_view text, int tries)
{
    for (int i = 0; i < tries && seen.find(text) == std::string::npos; ++i) {
        struct pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
        }
    }
    return seen.find(text) != std::string::npos;
}

class PtyRun {
public:
    // `settings` are added to PATH and TZ=UTC.
    PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& settings, const std::string& cwd = {})
    {
        const testing_support::ExecLine line(args, settings);
        pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            line.Exec();
        }
    }
    ~PtyRun()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            ::close(master);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    bool Started() const { return pid > 0 && master >= 0; }

    // Reads until `text` has been seen, the program has gone, or 10 seconds pass.
    bool WaitFor(std::string_view text) { return ReadUntil(master, seen, text, 1000); }
    bool Type(std::string_view keys)
    {
        return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // Everything written until the program ends; its exit status, -1 for a signal.
    int Wait()
    {
        WaitFor("\x01never");
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string seen;

private:
    int master = -1;
    pid_t pid = -1;
};

}  // namespace pty_test
