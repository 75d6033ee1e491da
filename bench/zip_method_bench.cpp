// The zip methods of the DOS archivers, decoded: members of 4 MB of generated text
// (bench_texts' Generated kind) packed by the tests' encoders (Shrink, Reduce with
// factors 1 and 4, Implode with two windows and tree counts) and by 7zz (Deflate64),
// read whole through the zip reader as the drive reads them, in MB/s of output; and in
// the same run `unzip -p` of the same members (Reduce excepted: Debian's unzip has no
// decoder of it) to /dev/null, the wall time of the whole child. Needs unzip and 7zz;
// started by hand (build-bench/zip_method_bench), not by CI.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_texts.h"
#include "platform/host/drives/archives/zip_reader.h"
#include "tests/support/old_zip_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kTextBytes = 4u << 20;

struct Packed {
    std::string dir;
    std::string zip;
    std::string deflate64;
    std::string text;
    Packed()
    {
        dir = (fs::temp_directory_path() / ("zdos-zip-method-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
        bench_texts::Generate(bench_texts::Kind::Generated, dir + "/text", kTextBytes);
        std::ifstream in(dir + "/text", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        using namespace old_zip_test;
        const std::vector<Member> members = {
            {"SHRINK.TXT", 1, 0, Shrink(text, 1u << 30), text},
            {"REDUCE1.TXT", 2, 0, Reduce(text, 1), text},
            {"REDUCE4.TXT", 5, 0, Reduce(text, 4), text},
            {"IMP4K2.TXT", 6, 0, Implode(text, false, false), text},
            {"IMP8K3.TXT", 6, 6, Implode(text, true, true), text},
        };
        const std::vector<uint8_t> bytes = WriteZip(members);
        zip = dir + "/old.zip";
        std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        deflate64 = dir + "/d64.zip";
        fs::copy_file(dir + "/text", dir + "/D64.TXT");
        if (std::system(("cd '" + dir + "' && 7zz a -bd -tzip -mm=Deflate64 d64.zip D64.TXT >/dev/null").c_str()) != 0)
            deflate64.clear();
    }
    ~Packed() { fs::remove_all(dir); }
};

Packed& Archive()
{
    static Packed packed;
    return packed;
}

const std::string& ZipOf(const Packed& packed, const std::string& name)
{
    return name == "D64.TXT" ? packed.deflate64 : packed.zip;
}

void Decode(benchmark::State& state, const std::string& name)
{
    Packed& packed = Archive();
    platform::host::ZipReader zip(255);
    if (ZipOf(packed, name).empty() || !zip.Open(ZipOf(packed, name))) {
        state.SkipWithError("the zip does not open");
        return;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        platform::host::ZipEntry entry;
        platform::host::ZipStep step = zip.First(entry);
        while (step == platform::host::ZipStep::Entry && entry.name != name)
            step = zip.Next(entry);
        if (step != platform::host::ZipStep::Entry || !zip.StartMember()) {
            state.SkipWithError("the member does not start");
            return;
        }
        uint64_t total = 0;
        for (ptrdiff_t got; (got = zip.ReadMember(buffer)) > 0;)
            total += static_cast<uint64_t>(got);
        if (total != packed.text.size() || zip.EndMember() != platform::host::ZipEnd::Ok) {
            state.SkipWithError("the member does not read back");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(packed.text.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void Unzip(benchmark::State& state, const std::string& name)
{
    Packed& packed = Archive();
    std::vector<std::string> command = {"unzip", "-p", ZipOf(packed, name), name};
    std::vector<char*> argv;
    for (auto& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "unzip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("unzip failed");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(packed.text.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(Decode, SHRINK, "SHRINK.TXT")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Unzip, SHRINK, "SHRINK.TXT")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Decode, IMP4K2, "IMP4K2.TXT")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Unzip, IMP4K2, "IMP4K2.TXT")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Decode, IMP8K3, "IMP8K3.TXT")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Unzip, IMP8K3, "IMP8K3.TXT")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Decode, D64, "D64.TXT")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Unzip, D64, "D64.TXT")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Decode, REDUCE1, "REDUCE1.TXT")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, REDUCE4, "REDUCE4.TXT")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
