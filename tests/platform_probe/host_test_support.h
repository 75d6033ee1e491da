// Helpers for the host platform's tests: a temporary directory that cleans up after
// itself, files with chosen times, a host machine over such directories, and a way to
// start the probe program with arguments, settings and input and collect what it did.
// Included by tests/platform/host_*_test.cpp.
#pragma once
#include "tests/support/escaped.h"
#include "tests/support/exec_line.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace host_test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        pattern += "/zdos-host-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr)
            path = buffer.data();
    }
    ~TempDir()
    {
        if (path.empty())
            return;
        // Give back write and search permission first, so a test that took it away
        // still leaves nothing behind.
        ::nftw(path.c_str(), [](const char* p, const struct stat*, int type, struct FTW*) {
            if (type == FTW_D || type == FTW_DP) ::chmod(p, 0700);
            return 0; }, 16, FTW_PHYS);
        ::nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
               FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void SetModified(const std::string& path, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

using ::testing_support::Escaped;

struct ProbeRun {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Starts the probe with `args`; `env` entries ("NAME=value") are added to a clean
// environment; `input` is written to a file that becomes standard input, unless
// closeInput closes it instead.
inline ProbeRun RunProbe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& input = {}, bool closeInput = false, const std::string& cwd = {})
{
    TempDir scratch;
    const std::string in = scratch / "in", out = scratch / "out", err = scratch / "err";
    WriteFile(in, input);
    std::vector<std::string> probeArgs{PROBE_BINARY};
    probeArgs.insert(probeArgs.end(), args.begin(), args.end());
    const ::testing_support::ExecLine line(probeArgs, env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        if (closeInput) {
            ::close(0);
        } else {
            const int fd = ::open(in.c_str(), O_RDONLY);
            ::dup2(fd, 0);
        }
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        line.Exec();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

}  // namespace host_test
