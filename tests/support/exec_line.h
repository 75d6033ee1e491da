// The argument and environment vectors of a program under test, made before the fork so
// that the child only calls execve: the arguments (the binary's path first) and an
// environment of PATH=/usr/bin:/bin and TZ=UTC followed by the test's own settings.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

class ExecLine {
public:
    ExecLine(std::vector<std::string> args, const std::vector<std::string>& settings) : args_(std::move(args))
    {
        env_.insert(env_.end(), settings.begin(), settings.end());
        for (auto& a : args_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (auto& e : env_)
            envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    ExecLine(const ExecLine&) = delete;
    ExecLine& operator=(const ExecLine&) = delete;

    // In the child: becomes the program, or ends with status 127 when it cannot.
    [[noreturn]] void Exec() const
    {
        ::execve(argv_[0], argv_.data(), envp_.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_ = {"PATH=/usr/bin:/bin", "TZ=UTC"};
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace testing_support
