// The run's data limit, seen from outside: ARKIV over a gzipped tar (a plain tar is
// listed without libarchive) whose libarchive reader
// asks for a gigabyte (a stand-in library that takes the memory before it makes the
// reader) is a disk that cannot be read, with its line, and never holds the gigabyte;
// the same reader asking for 64 MiB, within the limit, reads the tar.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/run/memory_ceiling.h"
#include "tests/platform/host/drives/fat_test_images.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZDOS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDOS_TEST_ASAN 1
#endif
#endif

namespace {

using fat_test::Quote;
using fat_test::TempDir;

struct GreedyRun {
    std::string screen;
    uint64_t peakKiB = 0;
};

// ARKIV /S over the tar with the stand-in libarchive taking `greedMiB` first; its screen
// and standard error, and its peak memory from /usr/bin/time.
GreedyRun ArkivWithGreed(const TempDir& dir, int greedMiB)
{
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    fat_test::WriteFile(dir / "keys", "A\r\x03 N");
    GreedyRun run;
    run.screen = fat_test::Shell(
        "REAL_LIBARCHIVE=\"$(ldconfig -p | awk '/libarchive[.]so[.]13 /{print $NF; exit}')\" LD_LIBRARY_PATH=" +
        Quote(REFUSING_LIBARCHIVE_DIR) + " GREEDY_LIBARCHIVE=" + std::to_string(greedMiB) + " ZDOS_A=" +
        Quote(dir / "files.tgz") + " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C /usr/bin/time -f 'peak %M' -o " +
        Quote(dir / "peak") + " " + Quote(ARKIV_BINARY) + " /S < " + Quote(dir / "keys"));
    const std::vector<uint8_t> peak = fat_test::ReadBytes(dir / "peak");
    const std::string text(peak.begin(), peak.end());
    if (const size_t at = text.rfind("peak "); at != std::string::npos)
        run.peakKiB = std::stoull(text.substr(at + 5));
    return run;
}

TEST(MemoryCeiling, AReaderThatAsksForMoreThanTheLimitIsADiskThatCannotBeRead)
{
#ifdef ZDOS_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory is data: the limit is not set in its build";
#endif
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::RunTool("cd " + Quote(dir.path) + " && mkdir src && printf 'one\\r\\n' > src/ONE.TXT && "
                                  "tar -czf files.tgz -C src ONE.TXT"));
    constexpr int kGigabyte = 1024;
    static_assert(uint64_t{kGigabyte} << 20 > platform::host::kDataCeilingBytes);
    const GreedyRun refused = ArkivWithGreed(dir, kGigabyte);
    EXPECT_NE(refused.screen.find("files.tgz\": the disk cannot be read: no memory for the archive reader"),
              std::string::npos)
        << refused.screen;
    ASSERT_GT(refused.peakKiB, 0u) << refused.screen;
    EXPECT_LT(refused.peakKiB, 64u * 1024) << "the gigabyte never held";
    EXPECT_EQ(fat_test::ListingBody(dir).find("ONE"), std::string::npos);

    const GreedyRun within = ArkivWithGreed(dir, 64);
    EXPECT_GT(within.peakKiB, 64u * 1024) << "the stand-in took its 64 MiB";
    EXPECT_NE(fat_test::ListingBody(dir).find("ONE      TXT"), std::string::npos) << within.screen;
}

}  // namespace
