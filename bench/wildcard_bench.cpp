// FOLIOS printing B:*.* over a drive of 1,000 to 70,000 small files (one line each) to
// /dev/null: every file is found by the search and then opened by its name, so the time
// per file shows whether an open costs a walk through the directory. Built with the
// project, run by hand; reports the time of a whole run and per file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Drives {
    std::string root;
    std::map<int64_t, std::string> byCount;

    Drives()
    {
        std::string pattern = (fs::temp_directory_path() / "wildcard-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        root = pattern;
    }
    ~Drives() { fs::remove_all(root); }

    const std::string& Holding(int64_t files)
    {
        auto found = byCount.find(files);
        if (found != byCount.end())
            return found->second;
        const std::string dir = root + "/" + std::to_string(files);
        fs::create_directory(dir);
        for (int64_t i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "F%06lld.TXT", static_cast<long long>(i));
            const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, "x\r\n", 3) != 3)
                std::abort();
            ::close(fd);
        }
        return byCount.emplace(files, dir).first->second;
    }
};

Drives& TheDrives()
{
    static Drives drives;
    return drives;
}

bool RunFolios(const std::string& drive)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("ZDOS_B=" + drive);
    env.push_back("ZDOS_PRN=/dev/null");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = FOLIOS_BINARY;
    char pattern[] = "B:*.*";
    char* argv[] = {program, pattern, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_FoliosAllFiles(benchmark::State& state)
{
    const std::string& drive = TheDrives().Holding(state.range(0));
    for (auto _ : state) {
        if (!RunFolios(drive)) {
            state.SkipWithError("folios failed");
            return;
        }
    }
    state.counters["us/file"] = benchmark::Counter(
        static_cast<double>(state.range(0)) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FoliosAllFiles)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(70000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
