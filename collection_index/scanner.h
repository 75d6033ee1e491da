// The scan command: the host files under the given paths found (folders walked, links
// followed only with --follow), those unchanged since the last scan left alone, those
// gone dropped, and the rest read by a pool of workers (disk_reader.h) that feed one
// writer, which commits in batches; each host file's rows are marked complete in the
// transaction that holds its last row. A stop request (SIGINT, SIGTERM) ends the scan
// with what is committed consistent: the next scan reads the incomplete files again.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace collection_index {

struct ScanOptions {
    std::vector<std::string> paths;
    unsigned jobs = 1;
    bool hashes = true;
    bool follow = false;
    bool progress = false;  // a progress line on standard error
    bool verbose = false;   // each host file named on standard output once committed
    // For the tests only: once this many host files are committed (0: never), the scan
    // raises SIGTERM in itself, so a test stops it at a known point.
    uint64_t signalAfterCommitted = 0;
};

struct ScanTotals {
    uint64_t hostFiles = 0;  // read in this scan
    uint64_t unchanged = 0;
    uint64_t dropped = 0;
    uint64_t disks = 0;
    uint64_t files = 0;
    uint64_t unreadable = 0;
    bool interrupted = false;
};

// Throws SqlError when the database fails (a full disk); what was committed stays.
// `stop` is set by the signal handler; a failed write sets it too, to end the workers.
ScanTotals Scan(const std::string& database, const ScanOptions& options, std::atomic<bool>& stop);

}  // namespace collection_index
