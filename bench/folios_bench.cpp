// Throughput of the built folios binary on a generated 100 MB text (mixed line lengths
// and tabs) printed with the default settings into a printer file, beside pr, expand, the
// naive one-pass loop (naive_pager.cpp) and cat on the same file, each into a file, in
// the same run. Built with the project, run by hand; reports MB/s per program.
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
    std::string output;  // made afresh for each run
    size_t bytes = 0;

    BenchText()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "folios-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir = pattern;
        path = dir + "/big.txt";
        output = dir + "/printout";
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

// Standard output into `out`, made afresh.
bool RunQuietly(const std::vector<std::string>& command, const std::vector<std::string>& extraEnv,
                const std::string& out)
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
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// FOLIOS prints into its printer file (appending: removed before each run), the others
// through standard output.
void Measure(benchmark::State& state, const std::vector<std::string>& command, bool folios = false)
{
    BenchText& text = Text();
    const std::vector<std::string> env = {"ZDOS_C=" + text.dir, "ZDOS_CURRENT=C", "ZDOS_PRN=" + text.output, "TZ=UTC"};
    for (auto _ : state) {
        std::filesystem::remove(text.output);
        if (!RunQuietly(command, folios ? env : std::vector<std::string>{}, folios ? "/dev/null" : text.output)) {
            state.SkipWithError("the program failed");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(text.bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Folios(benchmark::State& state) { Measure(state, {FOLIOS_BINARY, "BIG.TXT"}, true); }

void BM_Pr(benchmark::State& state) { Measure(state, {"pr", "-n", "-l", "60", "-w", "96", Text().path}); }

void BM_Expand(benchmark::State& state) { Measure(state, {"expand", Text().path}); }

void BM_NaiveLoop(benchmark::State& state)
{
    Measure(state, {(std::filesystem::path(FOLIOS_BINARY).parent_path() / "naive_pager").string(), Text().path});
}

void BM_Cat(benchmark::State& state) { Measure(state, {"cat", Text().path}); }

BENCHMARK(BM_Folios)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Pr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Expand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NaiveLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
