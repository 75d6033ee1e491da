// The built programs on image drives: ARKIV catalogues three images through a disk
// changer into one listing, and a damaged image in the changer costs only its disk;
// FOLIOS prints a file of an image drive, and of a gzip image only while its CRC holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/platform/host/drives/fat_test_images.h"

namespace {

using fat_test::Escaped;
using fat_test::Quote;
using fat_test::TempDir;

using fat_test::ListingBody;
using fat_test::MakeThreeDisks;
using fat_test::ArkivOnDriveA;

TEST(ImageEndToEnd, ArkivCataloguesAChangerOfThreeImagesIntoOneListing)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    // A, A, A: one disk each. Enter names the default drive, and the Ctrl-C behind it
    // cancels that before the drive is read; a key writes the listing, N ends.
    // Appended, not a short literal + a temporary string: GCC 12 at -O2 reports a false
    // -Wrestrict inside that operator+.
    ArkivOnDriveA(dir, std::string("@").append(dir / "disks/set.lst"), "AAA\r\x03 N");
    const std::string expected =
        "\n"
        "  Name   Ext    Size     Date     Time   No. Media\r\r\n"
        "COMMON   TXT        7   1-01-91  11:01a  001   5\r\n"
        "COMMON   TXT        7   2-02-91  12:02p  002B  5\r\n"
        "COMMON   TXT        7   3-03-91   1:03p  003   5\r\n"
        "FILE1    TXT        7   1-01-91  11:01a  001   5\r\n"
        "FILE2    TXT        7   2-02-91  12:02p  002B  5\r\n"
        "FILE3    TXT        7   3-03-91   1:03p  003   5\r\n"
        "\r\n"
        "Total file(s):          6\r\n"
        "\r\n"
        "\x1A";
    const std::string body = ListingBody(dir);
    EXPECT_EQ(body, expected) << Escaped(body) << "\n" << Escaped(expected);
}

TEST(ImageEndToEnd, ADamagedImageCostsOnlyItsOwnDisk)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(dir / "disks/d2.img");
    platform::Put16(&bytes[11], 0);  // no longer a boot sector
    bytes[512] = 0;                  // nor a DOS 1.x floppy
    ASSERT_TRUE(fat_test::WriteBytes(dir / "disks/d2.img", bytes));
    const std::string screen = ArkivOnDriveA(dir, std::string("@").append(dir / "disks/set.lst"), "AAA\r\x03 N");
    EXPECT_NE(screen.find("\r\n\n\aDisk error.\r\n"), std::string::npos) << Escaped(screen);
    const std::string expected =
        "\n"
        "  Name   Ext    Size     Date     Time   No. Media\r\r\n"
        "COMMON   TXT        7   1-01-91  11:01a  001   5\r\n"
        "COMMON   TXT        7   3-03-91   1:03p  002   5\r\n"
        "FILE1    TXT        7   1-01-91  11:01a  001   5\r\n"
        "FILE3    TXT        7   3-03-91   1:03p  002   5\r\n"
        "\r\n"
        "Total file(s):          4\r\n"
        "\r\n"
        "\x1A";
    const std::string body = ListingBody(dir);
    EXPECT_EQ(body, expected) << Escaped(body) << "\n" << Escaped(expected);
}

// A zip of 200 floppies of 13 files each: ARKIV's catalogue is full at disk 153 (it
// holds 1,981 records) and ignores that disk, which stays in the changer's drive, so the
// second session catalogues it again. One "A" picks the drive; every other key is an S,
// which is no drive letter (the drive stays A:), answers the listing prompt and starts
// the next session in mode S; the keys left after the last disk meet an empty drive.
TEST(ImageEndToEnd, AChangerKeepsTheDiskAFullCatalogueIgnoresSoEveryDiskIsListed)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::filesystem::create_directory(dir / "disks");
    ASSERT_TRUE(fat_test::RunTool(
        "cd " + Quote(dir / "disks") + " && mkfs.fat -C blank 160 > /dev/null && mkdir f && "
        "for i in $(seq -w 1 200); do cp blank d$i.img && "
        "for k in $(seq -w 1 13); do echo $i$k > f/D${i}F$k.TXT; done && "
        "mcopy -i d$i.img f/* :: && rm f/*; done && zip -q set.zip d*.img"));
    const std::string zip = dir / "disks/set.zip";
    std::filesystem::create_directory(dir / "out");
    ASSERT_TRUE(fat_test::WriteFile(dir / "keys", "A" + std::string(210, 'S') + "\x03 N"));
    int status = -1;
    // The shell's own 2>&1 goes to the command after the semicolon.
    fat_test::Shell("ZDOS_A=" + Quote(zip) + " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C " +
                        Quote(ARKIV_BINARY) + " < " + Quote(dir / "keys") + " > /dev/null 2> " + Quote(dir / "err") +
                        "; exit $?",
                    &status);
    EXPECT_EQ(status, 0);

    std::string expectedErr;
    for (int n = 1; n <= 200; ++n) {
        char member[16];
        std::snprintf(member, sizeof member, "d%03d.img", n);
        const std::string place = "arkiv: drive A: disk " + std::to_string(n) + " of 200";
        expectedErr.append(place).append(": ").append(zip).append("(").append(member).append(")\n");
        if (n == 153)
            expectedErr.append(place)
                .append(" stays in the drive for its next use, the program having stopped taking its entries "
                        "before the last: ")
                .append(zip)
                .append("(d153.img)\n");
    }
    const std::vector<uint8_t> errBytes = fat_test::ReadBytes(dir / "err");
    const std::string err(errBytes.begin(), errBytes.end());
    const auto [differs, expectedAt] = std::mismatch(err.begin(), err.end(), expectedErr.begin(), expectedErr.end());
    const size_t line = expectedErr.rfind('\n', static_cast<size_t>(expectedAt - expectedErr.begin()));
    EXPECT_TRUE(err == expectedErr) << "from " << Escaped(err.substr(line == std::string::npos ? 0 : line, 300));

    const std::vector<uint8_t> first = fat_test::ReadBytes(dir / "out/ARKIV01.DAT");
    const std::vector<uint8_t> second = fat_test::ReadBytes(dir / "out/ARKIV02.DAT");
    const std::string listings[] = {std::string(first.begin(), first.end()),
                                    std::string(second.begin(), second.end())};
    EXPECT_FALSE(std::filesystem::exists(dir / "out/ARKIV03.DAT"));
    for (int n = 1; n <= 200; ++n) {
        for (int k = 1; k <= 13; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "D%03dF%02d  TXT", n, k);
            SCOPED_TRACE(name);
            // Disks 1-152 in the first listing, 153-200 in the second as its disks 1-48.
            const std::string& listing = listings[n < 153 ? 0 : 1];
            const size_t at = listing.find(name);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(listing.find(name, at + 1), std::string::npos);
            EXPECT_EQ(listings[n < 153 ? 1 : 0].find(name), std::string::npos);
            char number[8];
            std::snprintf(number, sizeof number, "  %03d ", n < 153 ? n : n - 152);
            EXPECT_EQ(listing.substr(at, listing.find('\n', at) - at).find(number) != std::string::npos, true)
                << Escaped(listing.substr(at, 60));
        }
    }
}

TEST(ImageEndToEnd, FoliosPrintsAFileOfAnImageDrive)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 16, 16384));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "HELLO.TXT", "first line\r\nsecond\tline\r\n", "1991-05-06 07:08:09"));
    int status = -1;
    fat_test::Shell("ZDOS_A=" + Quote(image) + " ZDOS_PRN=" + Quote(dir / "prn") + " " + Quote(FOLIOS_BINARY) +
                        " a:hello.txt < /dev/null",
                    &status);
    EXPECT_EQ(status, 0);
    const std::vector<uint8_t> printed = fat_test::ReadBytes(dir / "prn");
    const std::string text(printed.begin(), printed.end());
    const std::string expected =
        "HELLO.TXT               05-06-91 07:08:08               Page     1\r\n"
        "\r\n"
        "    1   first line\r\n"
        "    2   second  line\r\n"
        "\x0C";
    EXPECT_EQ(text, expected) << Escaped(text) << "\n" << Escaped(expected);
}

// A file whose last byte is the image's last byte (a 64 KiB floppy filled by one file):
// FOLIOS's read of it reaches the end of the gzip stream, so the stream's CRC is
// compared there, and a CRC altered in the trailer is the image's disk error (as a
// sector that cannot be read is) and status 1, with nothing of the file printed.
TEST(ImageEndToEnd, FoliosReadsAGzipImageToItsEndOnlyWhileItsCrcHolds)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "tiny.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 64, "-s 1"));
    std::string text;
    for (int n = 0; text.size() < 47616; ++n)
        text += "line " + std::to_string(10000 + n) + "\r\n";
    ASSERT_EQ(text.size(), 47616u) << "the floppy's data area, filled";
    ASSERT_TRUE(fat_test::AddFile(dir, image, "FULL.TXT", text));
    ASSERT_TRUE(fat_test::RunTool("gzip -n " + Quote(image)));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image + ".gz");
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        if (damaged) {
            bytes[bytes.size() - 8] ^= 0x01;
            ASSERT_TRUE(fat_test::WriteBytes(image + ".gz", bytes));
        }
        int status = -1;
        std::filesystem::remove(dir / "prn");
        const std::string screen =
            fat_test::Shell("ZDOS_A=" + Quote(image + ".gz") + " ZDOS_PRN=" + Quote(dir / "prn") + " " +
                                Quote(FOLIOS_BINARY) + " a:full.txt < /dev/null",
                            &status);
        const std::vector<uint8_t> printed = fat_test::ReadBytes(dir / "prn");
        const std::string out(printed.begin(), printed.end());
        EXPECT_EQ(status, damaged ? 1 : 0) << screen;
        EXPECT_EQ(screen.find("folios: disk error on drive A: (" + image + ".gz): Input/output error\n") !=
                      std::string::npos,
                  damaged)
            << Escaped(screen);
        EXPECT_EQ(out.find(" 3968   line 13967\r\n") != std::string::npos, !damaged) << Escaped(out.substr(0, 200));
        EXPECT_EQ(out.find("line 10000") != std::string::npos, !damaged) << Escaped(out.substr(0, 200));
    }
}

}  // namespace
