// zdos-index: catalogues whole collections of disks into an SQLite database and answers
// questions about it. main parses the line, holds SIGINT, SIGTERM and SIGHUP as a stop
// request for the scan, and turns what each command ends with into the exit status.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "collection_index/command_line.h"
#include "collection_index/queries.h"
#include "collection_index/scanner.h"
#include "collection_index/sqlite_handles.h"

namespace {

using namespace collection_index;

std::atomic<bool> stopRequested{false};
volatile sig_atomic_t stopSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free);

void RequestStop(int signal)
{
    stopSignal = signal;
    stopRequested.store(true);
}

void HoldStopSignals()
{
    struct sigaction action{};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

// After a stop the program ends by the signal itself, as a shell expects, once the
// database is closed.
[[noreturn]] void EndBySignal(int signal)
{
    std::fflush(stdout);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

int RunScan(const CommandLine& line)
{
    ScanOptions options = line.scan;
    options.progress = ::isatty(STDERR_FILENO) == 1;
    // A setting for the tests alone: stop the scan by SIGTERM after N committed host files.
    if (const char* after = std::getenv("ZDOS_INDEX_TEST_SIGTERM_AFTER"); after != nullptr)
        options.signalAfterCommitted = std::strtoull(after, nullptr, 10);
    HoldStopSignals();
    const ScanTotals totals = Scan(line.database, options, stopRequested);
    if (totals.interrupted) {
        std::fprintf(stderr, "zdos-index: interrupted; the next scan goes on from here\n");
        EndBySignal(stopSignal != 0 ? stopSignal : SIGTERM);
    }
    return totals.unreadable > 0 ? 1 : 0;
}

int Run(const CommandLine& line)
{
    switch (line.command) {
    case Command::Scan: return RunScan(line);
    case Command::Find: Find(line.database, line.find, stdout); return 0;
    case Command::Duplicates: Duplicates(line.database, stdout); return 0;
    case Command::Disks: ListDisks(line.database, stdout); return 0;
    case Command::Export: Export(line.database, line.form, stdout); return 0;
    case Command::Merge: Merge(line.database, line.arguments); return 0;
    case Command::Help: std::fwrite(kUsage.data(), 1, kUsage.size(), stdout); return 0;
    case Command::Version: std::fputs(VersionText().c_str(), stdout); return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const ParsedLine parsed = ParseCommandLine(argc, argv, cores);
    if (!parsed.line) {
        std::fprintf(stderr, "zdos-index: %s\nTry 'zdos-index --help' for more information.\n", parsed.error.c_str());
        return 2;
    }
    int status = 1;
    try {
        status = Run(*parsed.line);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "zdos-index: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zdos-index: %s\n", e.what());
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zdos-index: standard output: write error\n");
        return 1;
    }
    return status;
}
