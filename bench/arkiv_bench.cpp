// Times the phases of one full catalogue on the host platform: capturing a directory of
// 1,981 files, the three sorts (A, S, D) over them, and writing the listing file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "disk_cataloguer/catalog_session.h"
#include "disk_cataloguer/disk_capture.h"
#include "disk_cataloguer/listing_file.h"
#include "disk_cataloguer/record_sort.h"
#include "platform/host/host_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace disk_cataloguer;

// Drive A: takes the listing, drive B: holds 1,981 files with names in random order.
struct Bench {
    fs::path root;
    std::unique_ptr<platform::host::HostMachine> machine;
    // Kept beside the machine because the settings that carry the descriptor are local to the
    // constructor, while the destructor has to close it.
    int keysFd = -1;
    std::unique_ptr<CatalogSession> session = std::make_unique<CatalogSession>();
    platform::CommandTail tail{};

    Bench()
    {
        // mkdtemp writes the final name over the six X's, so it needs a writable string and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "arkiv-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        // The fixed seed yields the same names on every run, which keeps the timings comparable.
        std::mt19937 random(1);
        for (int i = 0; i < kMaxRecords; ++i) {
            // Seven digits, from 1000000 to 9999999, and the F in front fill the eight characters
            // of an 8.3 name: a remainder of 25 gives F1000025.TXT.
            std::string name = std::to_string(random() % 9000000 + 1000000);
            name.insert(name.begin(), 'F');
            name.append(".TXT");
            std::ofstream(root / "b" / name) << i;
        }
        platform::host::HostSettings settings;
        settings.drives[0] = (root / "a").string();
        settings.drives[1] = (root / "b").string();
        settings.currentDrive = 0;
        // A key before each capture, as at the drive prompt: the drive is read anew after it.
        std::ofstream(root / "keys") << std::string(1 << 20, 'x');
        settings.use = platform::host::ConsoleUse::Keys;
        settings.inFd = ::open((root / "keys").c_str(), O_RDONLY);
        keysFd = settings.inFd;
        // A carriage return in first place is an empty command tail, so the machine starts without
        // arguments.
        tail.text[0] = '\r';
        machine = std::make_unique<platform::host::HostMachine>(settings, tail);
    }
    ~Bench()
    {
        // The machine goes first, while the descriptor it was given is still open and its drive
        // directories still exist.
        machine.reset();
        ::close(keysFd);
        fs::remove_all(root);
    }
    platform::Services Os() { return machine->Services(); }

    // Resets the counts first, so that a repeated capture starts an empty catalogue and does not
    // add to the previous one. Drive 1 is B:, the directory with the generated files.
    void Capture()
    {
        platform::Services os = Os();
        os.events.CatchDiskErrors();
        os.files.SetTransferAddress(session->transferArea);
        session->recordCount = 0;
        session->diskStartCount = 0;
        session->defaultDrive = 1;
        RunCapture(*session, os.files);
    }
};

// Built on first use and then shared by the benchmarks, so the files are created once. The session
// carries over too, which is why each benchmark captures again before it relies on the records.
Bench& Shared()
{
    static Bench bench;
    return bench;
}

void BM_Capture(benchmark::State& state)
{
    Bench& bench = Shared();
    for (auto _ : state) {
        // Reading the key stays outside the measured time. Each iteration uses up one byte of the
        // key file.
        state.PauseTiming();
        (void)bench.Os().console.ReadKeyNoEcho();
        state.ResumeTiming();
        bench.Capture();
        benchmark::DoNotOptimize(bench.session->recordCount);
    }
    state.counters["records"] = bench.session->recordCount;
}

enum class Order : uint8_t { Captured, Shuffled };

// The host lists a directory in name order, so the captured order is already sorted by
// name; the shuffled order gives the sort its real work.
void SortPhase(benchmark::State& state, ListMode mode, Order order)
{
    Bench& bench = Shared();
    bench.Capture();
    auto& buffer = bench.session->catalogBuffer;
    if (order == Order::Shuffled) {
        std::mt19937 random(7);
        // A Fisher-Yates shuffle on whole records: with three records, i = 2 swaps with one of 0
        // to 2, then i = 1 with 0 or 1. The fixed seed repeats the same order for each sort.
        for (int i = bench.session->recordCount - 1; i > 0; --i) {
            const int j = static_cast<int>(random() % static_cast<unsigned>(i + 1));
            std::swap_ranges(buffer.begin() + i * kRecordLength, buffer.begin() + (i + 1) * kRecordLength,
                             buffer.begin() + j * kRecordLength);
        }
    }
    // A copy, not a reference: every iteration must sort the same unsorted bytes, or from the
    // second on it would time sorted input.
    const auto captured = buffer;
    for (auto _ : state) {
        state.PauseTiming();
        bench.session->catalogBuffer = captured;
        state.ResumeTiming();
        // A and S share the sort by name; only D sorts by disk.
        if (mode == ListMode::D)
            SortRecordsByDisk(*bench.session);
        else
            SortRecordsByName(*bench.session);
        benchmark::ClobberMemory();
    }
}

void BM_SortA(benchmark::State& state) { SortPhase(state, ListMode::A, Order::Captured); }
void BM_SortA_Shuffled(benchmark::State& state) { SortPhase(state, ListMode::A, Order::Shuffled); }
void BM_SortS_Shuffled(benchmark::State& state) { SortPhase(state, ListMode::S, Order::Shuffled); }
void BM_SortD(benchmark::State& state) { SortPhase(state, ListMode::D, Order::Captured); }
void BM_SortD_Shuffled(benchmark::State& state) { SortPhase(state, ListMode::D, Order::Shuffled); }

void BM_Listing(benchmark::State& state)
{
    Bench& bench = Shared();
    bench.Capture();
    SortRecordsByName(*bench.session);
    bench.session->listMode = ListMode::S;
    platform::Services os = bench.Os();
    for (auto _ : state) {
        // Cleared for each listing, so that the count does not build up over the iterations.
        bench.session->suppressedCount = 0;
        ListingFile file{os.files, bench.session->transferArea};
        ListingResult result = CreateListingFile(file, 0, std::array<char, 2>{'0', '1'});
        // Each step runs only while the previous ones returned Done, so the first failure is the
        // result tested at the end.
        if (result == ListingResult::Done) result = WriteListingHeader(file, os.drives.Today());
        if (result == ListingResult::Done) result = WriteListingEntries(file, *bench.session);
        if (result == ListingResult::Done) result = WriteListingSummary(file, *bench.session);
        if (result == ListingResult::Done) result = CloseListingFile(file);
        AbandonListingFile(file);
        if (result != ListingResult::Done)
            state.SkipWithError("listing failed");
    }
    // Every iteration writes the same file, so the total is its final size times the iterations:
    // 10 listings of 100,000 bytes count as 1,000,000.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(bench.root / "a" / "ARKIV01.DAT")));
}

BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortA_Shuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortS_Shuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortD_Shuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
