// Throughput of the built folios binary on a generated 100 MB text (mixed line lengths
// and tabs) printed with the default settings to /dev/null, beside pr and cat on the same
// file in the same run. Built with the project, run by hand; reports MB/s per program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_texts.h"

extern char** environ;

namespace {

constexpr size_t kTextBytes = 100u * 1000u * 1000u;

struct BenchText {
    std::string dir;
    std::string path;
    size_t bytes = 0;

    BenchText()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "folios-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir = pattern;
        path = dir + "/big.txt";
        Generate();
    }
    ~BenchText() { std::filesystem::remove_all(dir); }

    // The benchmark's generated text: words, a tab now and then, lines of 0 to about 130
    // characters and every 50th line a long one of up to 400.
    void Generate() { bytes = bench_texts::Generate(bench_texts::Kind::Generated, path, kTextBytes); }
};

BenchText& Text()
{
    static BenchText text;
    return text;
}

bool RunQuietly(const std::vector<std::string>& command, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Measure(benchmark::State& state, const std::vector<std::string>& command,
             const std::vector<std::string>& env = {})
{
    BenchText& text = Text();
    for (auto _ : state) {
        if (!RunQuietly(command, env)) {
            state.SkipWithError("the program failed");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(text.bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Folios(benchmark::State& state)
{
    Measure(state, {FOLIOS_BINARY, "BIG.TXT"},
            {"ZDOS_C=" + Text().dir, "ZDOS_CURRENT=C", "ZDOS_PRN=/dev/null", "TZ=UTC"});
}

void BM_Pr(benchmark::State& state) { Measure(state, {"pr", "-n", "-l", "60", "-w", "96", Text().path}); }

void BM_Cat(benchmark::State& state) { Measure(state, {"cat", Text().path}); }

BENCHMARK(BM_Folios)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Pr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
