// The dictionary bound end to end: ARKIV over an xz whose later block or stream, a zstd
// whose later frame, or a 7z whose hidden header or large encoded header would have a
// decoder take more memory than the bound, each told by its line (or read within the
// bound), its peak memory measured by /usr/bin/time.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "tests/platform/host/drives/archives/seven_zip_writer.h"
#include "tests/platform/host/drives/fat_test_images.h"

namespace {

using fat_test::Escaped;
using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using seven_zip_test::SevenZipNumber;
using seven_zip_test::SevenZipOf;

constexpr long kBoundKb = 32 * 1000;  // the 32 MB a run may take beside a stated dictionary

// The sanitizers keep freed memory in quarantine and shadow all of it: under them the
// peak is theirs, and only the lines are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsTheProgramsOwn = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPeakIsTheProgramsOwn = false;
#else
constexpr bool kPeakIsTheProgramsOwn = true;
#endif
#else
constexpr bool kPeakIsTheProgramsOwn = true;
#endif

struct ArkivRun {
    std::string screen;
    std::string listing;  // from its third line on
    long peakKb = 0;
};

// ARKIV with drive A: mapped to `driveA` (a drive of files catalogued once): its screen,
// its listing and its peak resident memory from /usr/bin/time.
ArkivRun ArkivPeak(const TempDir& dir, const std::string& driveA)
{
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    fat_test::WriteFile(dir / "keys", "A\r\x03 N");
    ArkivRun run;
    run.screen = fat_test::Shell("ZDOS_A=" + Quote(driveA) + " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C " +
                                 "/usr/bin/time -f %M -o " + Quote(dir / "peak") + " " + Quote(ARKIV_BINARY) + " < " +
                                 Quote(dir / "keys"));
    std::ifstream(dir / "peak") >> run.peakKb;
    EXPECT_GT(run.peakKb, 0) << "no peak from /usr/bin/time";
    if (!kPeakIsTheProgramsOwn)
        run.peakKb = 0;
    if (std::filesystem::exists(dir / "out/ARKIV01.DAT"))
        run.listing = fat_test::ListingBody(dir);
    return run;
}

bool HaveTools()
{
    int status = 0;
    fat_test::Shell("command -v xz && command -v zstd && command -v 7zz && test -x /usr/bin/time", &status);
    return status == 0;
}

#define BOUND_TEST_NEEDS_TOOLS()                                                                    \
    do {                                                                                            \
        if (!HaveTools())                                                                           \
            GTEST_FAIL() << "xz, zstd, 7zz or /usr/bin/time missing: run .ci/setup (xz-utils, zstd, " \
                            "7zip, time)";                                                          \
    } while (0)

void Put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// An xz block header at `at` made to state a dictionary of 1.5 GiB, its CRC32 sealed again.
void BlockAsksFor1536MiB(std::vector<uint8_t>& xz, size_t at)
{
    ASSERT_LT(at + 8, xz.size());
    ASSERT_EQ(xz[at + 2], 0x21) << "the block's filter is LZMA2";
    xz[at + 4] = 37;
    const size_t bytes = (size_t{xz[at]} + 1) * 4;
    Put32(&xz[at + bytes - 4], static_cast<uint32_t>(::crc32(0, &xz[at], static_cast<uInt>(bytes - 4))));
}

// dir/z.tar: a short file, then 64 MiB of zeros, which a decoder writes through its
// whole dictionary as it goes.
void MakeZeroTar(const TempDir& dir)
{
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && printf 'hello\\r\\n' > A.TXT && head -c 67108864 /dev/zero > " +
                        "Z.BIN && tar cf z.tar A.TXT Z.BIN && rm Z.BIN"));
}

// A tar.xz whose first block (or stream) is sound and whose later one states 1.5 GiB:
// refused by its line, within the bound; before, the later block was decoded (71 MB
// for these 10 KB, 622 MB for 92 KB of a larger one). The same files unpatched are read.
TEST(DictionaryBound, EveryBlockOfEveryXzStreamIsBounded)
{
    BOUND_TEST_NEEDS_TOOLS();
    TempDir dir;
    MakeZeroTar(dir);
    const std::string in = "cd " + Quote(dir.path) + " && ";
    ASSERT_TRUE(RunTool(in + "xz -0 -T1 --block-list=10KiB,100MiB -c z.tar > blocks.tar.xz && "
                             "head -c 10240 z.tar | xz -0 -T1 > first.xz && cp first.xz streams.tar.xz && "
                             "tail -c +10241 z.tar | xz -0 -T1 >> streams.tar.xz && rm z.tar"));
    // The second block's place, as xz lists it; the second stream's first block follows
    // the first stream, which ends at the first stream's size.
    const std::string list = fat_test::Shell("xz --robot -lvv " + Quote(dir / "blocks.tar.xz") + " | grep '^block' | "
                                             "sed -n 2p | cut -f5");
    const size_t secondBlock = std::stoul(list);
    const size_t firstStream = fat_test::ReadBytes(dir / "first.xz").size();
    const struct {
        const char* name;
        size_t at;
    } cases[] = {{"blocks.tar.xz", secondBlock}, {"streams.tar.xz", firstStream + 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArkivRun sound = ArkivPeak(dir, dir / c.name);
        EXPECT_NE(sound.listing.find("Z        BIN"), std::string::npos) << Escaped(sound.screen);
        EXPECT_LT(sound.peakKb, kBoundKb);
        std::vector<uint8_t> xz = fat_test::ReadBytes(dir / c.name);
        BlockAsksFor1536MiB(xz, c.at);
        ASSERT_TRUE(fat_test::WriteBytes(dir / "big.tar.xz", xz));
        const ArkivRun refused = ArkivPeak(dir, dir / "big.tar.xz");
        EXPECT_NE(refused.screen.find("the disk cannot be read: the xz dictionary of 1536 MiB is over 256 MiB"),
                  std::string::npos)
            << Escaped(refused.screen);
        EXPECT_LT(refused.peakKb, kBoundKb);
    }
}

// zstd frames: a window of 128 MiB (what libzstd decodes) is read within the bound and
// that window; a later frame asking for 256 MiB is refused by the bound's line rather
// than by the decoder's; bytes after a frame that are no frame are damage (the decoder
// could go on past them to frames the walk never saw).
TEST(DictionaryBound, EveryZstdFrameIsBoundedByItsWindow)
{
    BOUND_TEST_NEEDS_TOOLS();
    TempDir dir;
    MakeZeroTar(dir);
    const std::string in = "cd " + Quote(dir.path) + " && ";
    ASSERT_TRUE(RunTool(in + "zstd -q --long=27 < z.tar > long.tar.zst && head -c 10240 z.tar | zstd -q > frames.tar.zst"
                             " && tail -c +10241 z.tar | zstd -q >> frames.tar.zst && rm z.tar"));
    const ArkivRun wide = ArkivPeak(dir, dir / "long.tar.zst");
    EXPECT_NE(wide.listing.find("Z        BIN"), std::string::npos) << Escaped(wide.screen);
    EXPECT_LT(wide.peakKb, kBoundKb + 128 * 1024);
    const ArkivRun frames = ArkivPeak(dir, dir / "frames.tar.zst");
    EXPECT_NE(frames.listing.find("Z        BIN"), std::string::npos) << Escaped(frames.screen);
    EXPECT_LT(frames.peakKb, kBoundKb);
    // The second frame's window descriptor (no single segment: zstd read a pipe) made 256 MiB.
    std::vector<uint8_t> zstd = fat_test::ReadBytes(dir / "frames.tar.zst");
    const std::vector<uint8_t> magic = {0x28, 0xB5, 0x2F, 0xFD};
    const auto second = std::search(zstd.begin() + 4, zstd.end(), magic.begin(), magic.end());
    ASSERT_NE(second, zstd.end());
    ASSERT_EQ(second[4] & 0x20, 0);
    second[5] = 0x90;
    ASSERT_TRUE(fat_test::WriteBytes(dir / "big.tar.zst", zstd));
    std::vector<uint8_t> trailing = fat_test::ReadBytes(dir / "frames.tar.zst");
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k', '!'});
    ASSERT_TRUE(fat_test::WriteBytes(dir / "junk.tar.zst", trailing));
    const std::pair<const char*, std::string> refusals[] = {
        {"big.tar.zst", "the zstd window of 256 MiB is over 128 MiB"},
        {"junk.tar.zst", "the zstd stream is damaged at byte " + std::to_string(trailing.size() - 1)},
    };
    for (const auto& [name, line] : refusals) {
        SCOPED_TRACE(name);
        const ArkivRun refused = ArkivPeak(dir, dir / name);
        EXPECT_NE(refused.screen.find("the disk cannot be read: " + line), std::string::npos) << Escaped(refused.screen);
        EXPECT_LT(refused.peakKb, kBoundKb);
    }
}

// Archive properties, which libarchive reads unlike any walk: a property's size is
// read and its bytes are not skipped, so a header hidden in them (here 7-Zip's own
// header, its coder made to state 512 MiB) was listed by libarchive while the bound
// walked an empty one. Any archive properties, even none listed, are refused.
TEST(DictionaryBound, ASevenZipHeaderWithArchivePropertiesIsRefused)
{
    BOUND_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && printf 'hello\\r\\n' > A.TXT && 7zz a -bd -bso0 -mhc=off "
                        "plain.7z A.TXT"));
    const std::vector<uint8_t> plain = fat_test::ReadBytes(dir / "plain.7z");
    ASSERT_GT(plain.size(), 32u);
    const size_t headerAt = 32 + platform::Get32(&plain[12]);
    ASSERT_LT(headerAt, plain.size());
    const std::vector<uint8_t> packed(plain.begin() + 32, plain.begin() + static_cast<std::ptrdiff_t>(headerAt));
    std::vector<uint8_t> header(plain.begin() + static_cast<std::ptrdiff_t>(headerAt), plain.end());
    ASSERT_EQ(header[0], 0x01);
    const std::vector<uint8_t> coder = {0x21, 0x21, 0x01};
    const auto at = std::search(header.begin(), header.end(), coder.begin(), coder.end());
    ASSERT_NE(at, header.end());
    at[3] = 34;  // 512 MiB
    // 01 02, then a property of type 5 whose size covers all but the header's last two
    // bytes: skipping it, a walk reads 00 00 (no more properties, the header's end);
    // libarchive reads the 00 after the size as the properties' end and the header on.
    const std::vector<uint8_t> rest(header.begin() + 1, header.end());
    std::vector<uint8_t> hidden = {0x01, 0x02, 0x05};
    const std::vector<uint8_t> size = SevenZipNumber(rest.size() - 1);
    hidden.insert(hidden.end(), size.begin(), size.end());
    hidden.push_back(0x00);
    hidden.insert(hidden.end(), rest.begin(), rest.end());
    std::vector<uint8_t> none = {0x01, 0x02, 0x00};
    none.insert(none.end(), rest.begin(), rest.end());
    for (const auto& archive : {SevenZipOf(packed, hidden), SevenZipOf(packed, none)}) {
        ASSERT_TRUE(fat_test::WriteBytes(dir / "props.7z", archive));
        const ArkivRun refused = ArkivPeak(dir, dir / "props.7z");
        EXPECT_NE(refused.screen.find("the disk cannot be read: the 7z header has archive properties, which no 7z "
                                      "writer emits"),
                  std::string::npos)
            << Escaped(refused.screen);
        EXPECT_LT(refused.peakKb, kBoundKb);
    }
}

// An encoded header of nearly 16 MiB that does not compress (one file whose dummy
// property is noise), packed by LZMA2 with a 1 MiB dictionary: walked within the bound
// and the dictionary (the walk held the packed and the decoded header at once, 39.7 MB),
// and one packed into more than 16 MiB is refused, as the walk would leave it unread.
TEST(DictionaryBound, AnEncodedSevenZipHeaderIsDecodedWithinTheBound)
{
    BOUND_TEST_NEEDS_TOOLS();
    TempDir dir;
    for (const size_t headerBytes : {(size_t{16} << 20) - 8192, (size_t{16} << 20) - 64}) {
        SCOPED_TRACE(headerBytes);
        std::vector<uint8_t> header = {0x01, 0x05, 0x01, 0x19};
        const std::vector<uint8_t> count = SevenZipNumber(headerBytes - 4 - 5 - 2);
        header.insert(header.end(), count.begin(), count.end());
        for (uint32_t x = 12345; header.size() < headerBytes - 2;) {
            x = x * 1103515245u + 12345u;
            header.push_back(static_cast<uint8_t>(x >> 23));
        }
        header.insert(header.end(), {0x00, 0x00});
        lzma_options_lzma options{};
        ASSERT_FALSE(lzma_lzma_preset(&options, 0));
        options.dict_size = 1 << 20;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        std::vector<uint8_t> packed(header.size() + header.size() / 64 + 4096);
        size_t packedBytes = 0;
        ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, header.data(), header.size(), packed.data(), &packedBytes,
                                         packed.size()),
                  LZMA_OK);
        packed.resize(packedBytes);
        uint8_t property = 0;
        ASSERT_EQ(lzma_properties_encode(&filters[0], &property), LZMA_OK);
        std::vector<uint8_t> encoded = {0x17, 0x06, 0x00, 0x01, 0x09};
        const std::vector<uint8_t> packSize = SevenZipNumber(packed.size());
        const std::vector<uint8_t> unpackSize = SevenZipNumber(header.size());
        encoded.insert(encoded.end(), packSize.begin(), packSize.end());
        encoded.insert(encoded.end(), {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x21, 0x21, 0x01, property, 0x0C});
        encoded.insert(encoded.end(), unpackSize.begin(), unpackSize.end());
        encoded.insert(encoded.end(), {0x00, 0x00});
        ASSERT_TRUE(fat_test::WriteBytes(dir / "big.7z", SevenZipOf(packed, encoded)));
        const ArkivRun run = ArkivPeak(dir, dir / "big.7z");
        if (packed.size() <= (size_t{16} << 20)) {
            EXPECT_LT(run.peakKb, kBoundKb + 1024) << Escaped(run.screen);
        } else {
            EXPECT_NE(run.screen.find("the disk cannot be read: the 7z header's " + std::to_string(packed.size()) +
                                      " packed bytes are over 16 MiB"),
                      std::string::npos)
                << Escaped(run.screen);
            EXPECT_LT(run.peakKb, kBoundKb);
        }
    }
}

}  // namespace
