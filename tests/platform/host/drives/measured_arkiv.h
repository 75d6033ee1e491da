// ARKIV run on one drive as a child process, with its peak memory and its time, for the
// tests that hold a drive's cost to its entries and bytes: the peak is /usr/bin/time's
// (the kernel's account of ARKIV, started by a small process: a child forked from the
// test itself would count the test's memory it had before its exec), the time only a
// guard against a hang. Used by drive_scale_test.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"

namespace measured_arkiv {

struct Run {
    int status = -1;  // -1: it did not end within the guard
    long peakKilobytes = 0;
    std::chrono::steady_clock::duration took{};
    std::string out;
    std::string err;
};

// ARKIV /S with drive A: mapped to `driveA` and its listing written to the folder
// `output` (made here), the keys `keys` on standard input (a disk from A:, then Ctrl-C
// and no other session by default), ended within `guardSeconds`.
inline Run CatalogueDriveA(const std::string& driveA, const std::string& output, int guardSeconds = 60,
                           const std::string& keys = "A\r\x03 N")
{
    std::filesystem::create_directories(output);
    const std::string keysFile = output + "/keys";
    std::ofstream(keysFile, std::ios::binary) << keys;
    const std::string peakFile = output + "/peak";
    testing_support::ChildSetup setup;
    setup.argv = {"/usr/bin/time", "-f", "%M", "-o", peakFile, ARKIV_BINARY, "/S"};
    // In the sanitizers' build freed memory is held back to catch a use after free, up to
    // 256 MiB: none is, so that the peak is the program's own.
    setup.env = {"ZDOS_A=" + driveA, "ZDOS_C=" + output, "ZDOS_CURRENT=C",
                 "ASAN_OPTIONS=quarantine_size_mb=0:halt_on_error=1"};
    setup.input = keysFile;
    const auto start = std::chrono::steady_clock::now();
    testing_support::ChildProcess child(setup);
    Run run;
    run.status = child.Wait(guardSeconds);
    run.took = std::chrono::steady_clock::now() - start;
    std::ifstream(peakFile) >> run.peakKilobytes;
    run.out = child.out;
    run.err = child.err;
    return run;
}

}  // namespace measured_arkiv
