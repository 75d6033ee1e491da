// The built programs on CD-ROM and archive drives: ARKIV's catalogue of a zip and of
// LZH archives equals, byte for byte, the catalogue of a FAT image made by mcopy whose
// entries carry the same words; FOLIOS prints a stored and a deflated member and a file
// of a CD image; a zip in the root of a CD image is a file of that drive; libarchive is
// loaded only by a run that reads a 7z or a tar. Damage is never data: a member of a
// compressed tar whose stream fails its check, a zip member that holds more than it
// states, fail the read; a cue sheet's file outside its folder is never read.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using fat_test::Escaped;
using member_test::DeflatedText;
using member_test::Quote;
using member_test::RunTool;
using member_test::TempDir;

std::string RunArkiv(const TempDir& dir, const std::string& driveA, const std::string& output)
{
    std::filesystem::create_directories(dir / output);
    fat_test::WriteFile(dir / "keys", "A\r\x03 N");
    return fat_test::Shell("ZDOS_A=" + Quote(driveA) + " ZDOS_C=" + Quote(dir / output) + " ZDOS_CURRENT=C " +
                           Quote(ARKIV_BINARY) + " /S < " + Quote(dir / "keys"));
}

// The listing from its third line on: the first two carry today's date.
std::string ListingBody(const TempDir& dir, const std::string& output)
{
    const std::vector<uint8_t> bytes = fat_test::ReadBytes(dir / (output + "/ARKIV01.DAT"));
    std::string text(bytes.begin(), bytes.end());
    for (int line = 0; line < 2; ++line)
        text.erase(0, text.find('\n') + 1);
    return text;
}

// One root entry of a FAT image, put there by mcopy and then given the chosen words.
struct FatEntry {
    std::string name11;
    uint8_t attribute;
    uint16_t date;
    uint16_t time;
    std::string contents;
};

bool MakeFatImage(const TempDir& dir, const std::string& image, const std::vector<FatEntry>& entries,
                  const std::string& folder)
{
    if (!fat_test::MakeImage(image, 12, 1440) ||
        (!folder.empty() && !RunTool("mmd -i " + Quote(image) + " ::" + folder)))
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Appended, not a literal + a temporary string: GCC 12 at -O2 reports a false
        // -Wrestrict inside that operator+.
        if (!fat_test::AddFile(dir, image, std::string("F").append(std::to_string(i)).append(".TMP"), entries[i].contents))
            return false;
    }
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    const fat_test::Layout layout = fat_test::ReadLayout(bytes);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string tmp = std::string("F").append(std::to_string(i));
        tmp.resize(8, ' ');
        const uint64_t at = fat_test::FindEntry(bytes, layout.root, (tmp + "TMP").c_str());
        std::memcpy(&bytes[at], entries[i].name11.data(), 11);
        bytes[at + 11] = entries[i].attribute;
        platform::Put16(&bytes[at + 22], entries[i].time);
        platform::Put16(&bytes[at + 24], entries[i].date);
    }
    return fat_test::WriteBytes(image, bytes);
}

// The dynamic loader's own account of the files it loads (LD_DEBUG=files) for ARKIV's
// run with drive A: mapped to `driveA`; the catalogue's body in `body`.
std::string LoadedFiles(const TempDir& dir, const std::string& driveA, const std::string& output, std::string& body)
{
    std::filesystem::create_directories(dir / output);
    fat_test::WriteFile(dir / "keys", "A\r\x03 N");
    const std::string log = dir / (output + ".ld");
    fat_test::Shell("sh -c " + Quote("LD_DEBUG=files ZDOS_A=" + Quote(driveA) + " ZDOS_C=" + Quote(dir / output) +
                                     " ZDOS_CURRENT=C " + Quote(ARKIV_BINARY) + " /S < " + Quote(dir / "keys") +
                                     " 2> " + Quote(log)));
    body = ListingBody(dir, output);
    const std::vector<uint8_t> bytes = fat_test::ReadBytes(log);
    return {bytes.begin(), bytes.end()};
}

// A run over a host folder or a FAT image loads no archive library at all (not even zlib);
// one over a zip loads zlib and minizip only; one over a 7z or a compressed tar loads
// libarchive and its chain of libraries at the drive's first listing and reads it; a
// plain tar is listed by the walk of its headers, with no library. None loads liblhasa.
TEST(MemberEndToEnd, OnlyA7zOrCompressedTarDriveLoadsLibarchive)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::create_directories(src);
    ASSERT_TRUE(fat_test::WriteFile(src + "/ONE.TXT", "one\r\n"));
    ASSERT_TRUE(fat_test::MakeImage(dir / "disk.img", 12, 1440));
    ASSERT_TRUE(fat_test::AddFile(dir, dir / "disk.img", "ONE.TXT", "one\r\n"));
    ASSERT_TRUE(RunTool("cd " + Quote(src) + " && zip -q " + Quote(dir / "files.zip") + " ONE.TXT && tar -cf " +
                        Quote(dir / "files.tar") + " ONE.TXT && tar -czf " + Quote(dir / "files.tgz") +
                        " ONE.TXT && 7zz a -bd -bso0 " + Quote(dir / "files.7z") + " ONE.TXT"));
    const struct {
        std::string driveA;
        bool loads;    // libarchive
        bool zlib;     // zlib (libarchive's own dependency as well)
        bool minizip;
    } runs[] = {{src, false, false, false},
                {dir / "disk.img", false, false, false},
                {dir / "files.zip", false, true, true},
                {dir / "files.tar", false, false, false},
                {dir / "files.tgz", true, true, false},
                {dir / "files.7z", true, true, false}};
    int output = 0;
    for (const auto& [driveA, loads, zlib, minizip] : runs) {
        std::string body;
        const std::string files = LoadedFiles(dir, driveA, "out" + std::to_string(output++), body);
        // The log is the loader's: it names the C library ARKIV is linked with.
        ASSERT_NE(files.find("file=libc.so.6"), std::string::npos) << driveA << "\n" << files;
        EXPECT_EQ(files.find("file=libarchive.so.13") != std::string::npos, loads) << driveA << "\n" << files;
        EXPECT_EQ(files.find("libxml2") != std::string::npos, loads) << driveA;
        EXPECT_EQ(files.find("file=libz.so.1") != std::string::npos, zlib) << driveA << "\n" << files;
        EXPECT_EQ(files.find("file=libminizip.so.1") != std::string::npos, minizip) << driveA << "\n" << files;
        EXPECT_EQ(files.find("file=liblhasa.so.0"), std::string::npos) << driveA << "\n" << files;
        EXPECT_NE(body.find("ONE      TXT"), std::string::npos) << driveA << "\n" << Escaped(body);
    }
}

// Where libarchive cannot be loaded (its file hidden, in a mount namespace of the run's
// own), a compressed tar is a disk that cannot be read, and its line says why, while a
// plain tar is listed and read all the same. Needs root and unshare(1); skipped where the
// namespace cannot be made.
TEST(MemberEndToEnd, WithoutLibarchiveACompressedTarIsADiskThatCannotBeReadWithItsLine)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "out");
    ASSERT_TRUE(fat_test::WriteFile(dir / "src/ONE.TXT", "one\r\n"));
    ASSERT_TRUE(RunTool("tar -cf " + Quote(dir / "files.tar") + " -C " + Quote(dir / "src") + " ONE.TXT && tar -czf " +
                        Quote(dir / "files.tgz") + " -C " + Quote(dir / "src") + " ONE.TXT"));
    fat_test::WriteFile(dir / "keys", "A\r\x03 N");
    ASSERT_TRUE(fat_test::WriteFile(dir / "probe", ""));
    if (!RunTool("unshare -m mount --bind /dev/null " + Quote(dir / "probe")))
        GTEST_SKIP() << "no mount namespace with a bind mount here";
    const std::string hide = "lib=$(ldconfig -p | awk '/libarchive[.]so[.]13 /{print $NF; exit}') && "
                             "mount --bind /dev/null \"$(readlink -f \"$lib\")\" && ";
    for (const std::string name : {"files.tgz", "files.tar"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        const std::string err = fat_test::Shell(
            "unshare -m sh -c " + Quote(hide + "ZDOS_A=" + Quote(dir / name) + " ZDOS_C=" + Quote(dir / "out") +
                                        " ZDOS_CURRENT=C " + Quote(ARKIV_BINARY) + " /S < " + Quote(dir / "keys") +
                                        " 2>&1 >/dev/null"));
        const bool refused = name == "files.tgz";
        EXPECT_EQ(err.find(name + "\": the disk cannot be read: libarchive could not be loaded (") != std::string::npos,
                  refused)
            << err;
        EXPECT_EQ(ListingBody(dir, "out").find("ONE      TXT") != std::string::npos, !refused);
    }
}

// The same for liblhasa and an LZH archive: without it the archive is a disk that
// cannot be read, with its line.
TEST(MemberEndToEnd, WithoutLiblhasaAnLzhArchiveIsADiskThatCannotBeReadWithItsLine)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "out");
    ASSERT_TRUE(fat_test::WriteFile(dir / "src/ONE.TXT", "one\r\n"));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "src") + " && " + member_test::kJlha + " a " + Quote(dir / "files.lzh") +
                        " ONE.TXT"));
    fat_test::WriteFile(dir / "keys", "A\r\x03 N");
    ASSERT_TRUE(fat_test::WriteFile(dir / "probe", ""));
    if (!RunTool("unshare -m mount --bind /dev/null " + Quote(dir / "probe")))
        GTEST_SKIP() << "no mount namespace with a bind mount here";
    const std::string hide = "lib=$(ldconfig -p | awk '/liblhasa[.]so[.]0 /{print $NF; exit}') && "
                             "mount --bind /dev/null \"$(readlink -f \"$lib\")\" && ";
    const std::string err = fat_test::Shell(
        "unshare -m sh -c " + Quote(hide + "ZDOS_A=" + Quote(dir / "files.lzh") + " ZDOS_C=" + Quote(dir / "out") +
                                    " ZDOS_CURRENT=C " + Quote(ARKIV_BINARY) + " /S < " + Quote(dir / "keys") +
                                    " 2>&1 >/dev/null"));
    EXPECT_NE(err.find("files.lzh\": the disk cannot be read: liblhasa could not be loaded ("), std::string::npos)
        << err;
    EXPECT_EQ(ListingBody(dir, "out").find("ONE"), std::string::npos);
    // With it, the same archive is read.
    fat_test::Shell("ZDOS_A=" + Quote(dir / "files.lzh") + " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C " +
                    Quote(ARKIV_BINARY) + " /S < " + Quote(dir / "keys") + " >/dev/null 2>&1");
    EXPECT_NE(ListingBody(dir, "out").find("ONE"), std::string::npos);
}

// The members of the zip the tests write: DOS words chosen member by member.
const char* kZipMembers = R"(    add(z, 'STORED.TXT', 'stored text\r\n' * 20, (1991, 5, 6, 7, 8, 10), 0x21, method=zipfile.ZIP_STORED)
    add(z, 'DEFLATED.TXT', ''.join('line %d\r\n' % n for n in range(3000)), (1993, 12, 31, 23, 59, 58), 0x20)
    add(z, 'BADDATE.TXT', 'x', (1999, 13, 0, 25, 61, 62), 0x20)
    add(z, 'HIDDEN.SYS', 'h', (1999, 1, 1, 0, 0, 0), 0x27)
    add(z, 'UNIX.TXT', 'u', (2001, 2, 3, 4, 5, 6), 0x81a40000, system=3)
    add(z, 'folder/INNER.TXT', 'i', (2002, 1, 1, 0, 0, 0), 0x20)
    add(z, 'long file name.text', 'l', (2003, 1, 1, 0, 0, 0), 0x20)
    add(z, 'CAF\u00e9.TXT', 'c', (2004, 1, 1, 0, 0, 0), 0x20, info=Cp437Name)
)";

std::string StoredText()
{
    std::string text;
    for (int n = 0; n < 20; ++n)
        text += "stored text\r\n";
    return text;
}

bool MakeZip(const TempDir& dir, const std::string& zip) { return member_test::MakeZipWith(dir, zip, kZipMembers); }

TEST(MemberEndToEnd, ArkivCataloguesAZipAsAFatImageWithTheSameWords)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeZip(dir, dir / "files.zip"));
    const std::vector<FatEntry> entries = {
        {"STORED  TXT", 0x21, platform::PackDate(1991, 5, 6), platform::PackTime(7, 8, 10), StoredText()},
        {"DEFLATEDTXT", 0x20, platform::PackDate(1993, 12, 31), platform::PackTime(23, 59, 58), DeflatedText()},
        {"BADDATE TXT", 0x20, (19 << 9) | (13 << 5), (25 << 11) | (61 << 5) | 31, "x"},
        {"HIDDEN  SYS", 0x27, platform::PackDate(1999, 1, 1), 0, "h"},
        {"UNIX    TXT", 0x20, platform::PackDate(2001, 2, 3), platform::PackTime(4, 5, 6), "u"},
        {"LONGFI~1TEX", 0x20, platform::PackDate(2003, 1, 1), 0, "l"},
        {"CAF\x90    TXT", 0x20, platform::PackDate(2004, 1, 1), 0, "c"},
    };
    ASSERT_TRUE(MakeFatImage(dir, dir / "same.img", entries, "FOLDER"));
    RunArkiv(dir, dir / "files.zip", "zip");
    RunArkiv(dir, dir / "same.img", "fat");
    const std::string zip = ListingBody(dir, "zip");
    const std::string fat = ListingBody(dir, "fat");
    EXPECT_NE(zip.find("DEFLATED TXT    31890"), std::string::npos) << Escaped(zip);
    EXPECT_NE(zip.find("CAF\x90"), std::string::npos) << Escaped(zip);
    EXPECT_EQ(zip, fat) << Escaped(zip) << "\n" << Escaped(fat);
}

TEST(MemberEndToEnd, ArkivCataloguesLzhArchivesOfEveryLevelAsAFatImageWithTheSameWords)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::create_directories(src + "/SUB");
    ASSERT_TRUE(fat_test::WriteFile(src + "/A.TXT", "tiny\r\n"));
    ASSERT_TRUE(fat_test::WriteFile(src + "/BIG.TXT", DeflatedText()));
    ASSERT_TRUE(fat_test::WriteFile(src + "/SUB/IN.TXT", "in"));
    const std::vector<FatEntry> entries = {
        {"A       TXT", 0x21, (19 << 9) | (0 << 5) | 0, platform::PackTime(12, 34, 56), "tiny\r\n"},
        {"BIG     TXT", 0x20, platform::PackDate(1989, 10, 11), platform::PackTime(13, 14, 16), DeflatedText()},
    };
    ASSERT_TRUE(MakeFatImage(dir, dir / "same.img", entries, "SUB"));
    RunArkiv(dir, dir / "same.img", "fat");
    const std::string fat = ListingBody(dir, "fat");
    for (const char* level : {"0", "1"}) {
        SCOPED_TRACE(level);
        const std::string lzh = dir / (std::string("l") + level + ".lzh");
        ASSERT_TRUE(RunTool("cd " + Quote(src) + " && " + member_test::kJlha + " a" + level + " " + Quote(lzh) + " A.TXT BIG.TXT SUB/IN.TXT"));
        std::vector<uint8_t> bytes = fat_test::ReadBytes(lzh);
        ASSERT_TRUE(member_test::PatchLzhHeader(bytes, "A.TXT", entries[0].date, entries[0].time, entries[0].attribute));
        ASSERT_TRUE(member_test::PatchLzhHeader(bytes, "BIG.TXT", entries[1].date, entries[1].time, entries[1].attribute));
        ASSERT_TRUE(fat_test::WriteBytes(lzh, bytes));
        RunArkiv(dir, lzh, std::string("lzh") + level);
        const std::string listed = ListingBody(dir, std::string("lzh") + level);
        EXPECT_NE(listed.find("BIG      TXT    31890"), std::string::npos) << Escaped(listed);
        EXPECT_EQ(listed, fat) << Escaped(listed) << "\n" << Escaped(fat);
    }
}

TEST(MemberEndToEnd, FoliosPrintsAStoredAndADeflatedMemberAndAFileOfACdImage)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeZip(dir, dir / "files.zip"));
    std::filesystem::create_directory(dir / "cd");
    ASSERT_TRUE(fat_test::WriteFile(dir / "cd/README.TXT", "first line\r\nsecond\tline\r\n"));
    ASSERT_TRUE(RunTool("cp " + Quote(dir / "files.zip") + " " + Quote(dir / "cd/FILES.ZIP") + " && TZ=UTC touch -d '1996-02-03 04:05:06' " +
                        Quote(dir / "cd") + "/* && TZ=America/New_York genisoimage -quiet -o " + Quote(dir / "cd.iso") +
                        " " + Quote(dir / "cd")));
    int status = -1;
    fat_test::Shell("export ZDOS_A=" + Quote(dir / "files.zip") + " ZDOS_B=" + Quote(dir / "cd.iso") +
                        " ZDOS_PRN=" + Quote(dir / "prn") + " && " + Quote(FOLIOS_BINARY) + " a:s*.txt < /dev/null && " +
                        Quote(FOLIOS_BINARY) + " a:deflated.txt < /dev/null && " + Quote(FOLIOS_BINARY) +
                        " b:readme.txt < /dev/null",
                    &status);
    EXPECT_EQ(status, 0);
    const std::vector<uint8_t> printed = fat_test::ReadBytes(dir / "prn");
    const std::string text(printed.begin(), printed.end());
    EXPECT_NE(text.find("STORED.TXT              05-06-91 07:08:10"), std::string::npos) << Escaped(text.substr(0, 300));
    EXPECT_NE(text.find("   20   stored text\r\n"), std::string::npos);
    EXPECT_NE(text.find("DEFLATED.TXT            12-31-93 23:59:58"), std::string::npos);
    EXPECT_NE(text.find(" 3000   line 2999\r\n"), std::string::npos);
    // Stamped 04:05:06 UTC, recorded in New York at 23:05:06 of the day before (UTC-5), as
    // DOS showed it.
    const std::string cd = "README.TXT              02-02-96 23:05:06               Page     1\r\n"
                           "\r\n"
                           "    1   first line\r\n"
                           "    2   second  line\r\n"
                           "\x0C";
    EXPECT_TRUE(text.ends_with(cd)) << Escaped(text.substr(text.size() - std::min<size_t>(text.size(), 200)));
    // The zip in the CD's root is a file of the CD drive, read as it was written.
    fat_test::Shell("ZDOS_B=" + Quote(dir / "cd.iso") + " ZDOS_PRN=" + Quote(dir / "zip.prn") + " " +
                        Quote(FOLIOS_BINARY) + " /nln /nf /pf0:200 b:files.zip < /dev/null",
                    &status);
    EXPECT_EQ(status, 0);
    const std::vector<uint8_t> zipPrinted = fat_test::ReadBytes(dir / "zip.prn");
    EXPECT_NE(member_test::Find(zipPrinted, "STORED.TXT"), std::string::npos);
}

// FOLIOS on `file` (drive A:) printing `name`: its exit status, the screen and the
// printer's bytes.
struct FoliosRun {
    int status = -1;
    std::string screen;
    std::string printed;
};

FoliosRun RunFolios(const TempDir& dir, const std::string& driveA, const std::string& name)
{
    FoliosRun run;
    std::filesystem::remove(dir / "prn");
    run.screen = fat_test::Shell("ZDOS_A=" + Quote(driveA) + " ZDOS_PRN=" + Quote(dir / "prn") + " " +
                                     Quote(FOLIOS_BINARY) + " " + Quote(name) + " < /dev/null",
                                 &run.status);
    const std::vector<uint8_t> bytes = fat_test::ReadBytes(dir / "prn");
    run.printed.assign(bytes.begin(), bytes.end());
    return run;
}

// The check of a compressed tar lies at the end of its stream, which neither the listing
// nor the member's read reaches (the tar's records of 2 MiB pad it far past its end
// marker): with that check's bytes altered, printing the member is FOLIOS's read error
// and status 1, for each compression; the intact archive prints.
TEST(MemberEndToEnd, AMemberOfACompressedTarWhoseStreamFailsItsCheckIsAReadError)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::filesystem::create_directories(dir / "src");
    ASSERT_TRUE(fat_test::WriteFile(dir / "src/A.TXT", "the first member\r\n"));
    ASSERT_TRUE(RunTool("tar -b 4096 -cf " + Quote(dir / "files.tar") + " -C " + Quote(dir / "src") + " A.TXT"));
    // Where each format keeps its check: gzip's CRC-32 in the trailer's first four
    // bytes; xz's CRC-64 of the block just before the index (found from the footer's
    // backward size); zstd's frame checksum in the last four bytes; bzip2's stream CRC in
    // the last bytes but the padding.
    const struct {
        const char* tool;
        const char* suffix;
    } compressions[] = {{"gzip -n", "gz"}, {"xz", "xz"}, {"zstd -q", "zst"}, {"bzip2", "bz2"}};
    for (const auto& [tool, suffix] : compressions) {
        SCOPED_TRACE(suffix);
        const std::string packed = dir / (std::string("files.tar.") + suffix);
        ASSERT_TRUE(RunTool(std::string(tool) + " -c " + Quote(dir / "files.tar") + " > " + Quote(packed)));
        std::vector<uint8_t> bytes = fat_test::ReadBytes(packed);
        ASSERT_GT(bytes.size(), 16u);
        const FoliosRun intact = RunFolios(dir, packed, "a:a.txt");
        EXPECT_EQ(intact.status, 0) << intact.screen;
        EXPECT_NE(intact.printed.find("    1   the first member\r\n"), std::string::npos) << Escaped(intact.printed);
        size_t check = bytes.size() - 2;
        if (std::string(suffix) == "gz") {
            check = bytes.size() - 8;
        } else if (std::string(suffix) == "xz") {
            const size_t backward = (size_t{platform::Get32(&bytes[bytes.size() - 8])} + 1) * 4;
            check = bytes.size() - 12 - backward - 1;
        } else if (std::string(suffix) == "zst") {
            check = bytes.size() - 1;
        }
        bytes[check] ^= 0x01;
        const std::string damaged = dir / (std::string("damaged.tar.") + suffix);
        ASSERT_TRUE(fat_test::WriteBytes(damaged, bytes));
        const FoliosRun run = RunFolios(dir, damaged, "a:a.txt");
        EXPECT_EQ(run.status, 1) << run.screen;
        EXPECT_NE(run.screen.find("Read error on data -- file closed."), std::string::npos) << Escaped(run.screen);
        EXPECT_EQ(run.printed.find("the first member"), std::string::npos) << Escaped(run.printed);
    }
}

// The CRC-32 of zip and gzip, bit by bit.
uint32_t Crc32(std::string_view bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A zip member whose headers state fewer bytes than its data holds (none at all, or 300
// of its 620), stored or deflated, with the CRC of the bytes stated or its own: its read
// is FOLIOS's read error, never the file cut to the stated size.
TEST(MemberEndToEnd, AZipMemberThatHoldsMoreThanItStatesIsAReadError)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::string text;
    for (int n = 0; n < 40; ++n)
        text += "hidden line " + std::to_string(n) + "\r\n";
    const struct {
        const char* method;
        uint32_t stated;
        bool crcOfStated;  // else the member's own
    } cases[] = {{"ZIP_STORED", 0, true},    {"ZIP_DEFLATED", 0, true},   {"ZIP_DEFLATED", 0, false},
                 {"ZIP_STORED", 300, true},  {"ZIP_DEFLATED", 300, true}};
    for (const auto& [method, stated, crcOfStated] : cases) {
        SCOPED_TRACE(std::string(method) + " " + std::to_string(stated));
        const std::string zip = dir / "one.zip";
        ASSERT_TRUE(member_test::MakeZipWith(
            dir, zip,
            std::string(R"(    add(z, 'A.TXT', ''.join('hidden line %d\r\n' % n for n in range(40)), (1991, 5, 6, 7, 8, 10), 0x20, method=zipfile.)") +
                method + ")\n"));
        const FoliosRun intact = RunFolios(dir, zip, "a:a.txt");
        EXPECT_EQ(intact.status, 0) << intact.screen;
        EXPECT_NE(intact.printed.find("   40   hidden line 39\r\n"), std::string::npos) << Escaped(intact.printed);
        std::vector<uint8_t> bytes = fat_test::ReadBytes(zip);
        const size_t central = member_test::Find(bytes, "PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        // The central directory's entry and the local header lie alike.
        platform::Put32(&bytes[central + 24], stated);
        platform::Put32(&bytes[22], stated);
        if (crcOfStated) {
            const uint32_t crc = Crc32(std::string_view(text).substr(0, stated));
            platform::Put32(&bytes[central + 16], crc);
            platform::Put32(&bytes[14], crc);
        }
        ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.zip", bytes));
        const FoliosRun run = RunFolios(dir, dir / "lying.zip", "a:a.txt");
        EXPECT_EQ(run.status, 1) << run.screen;
        EXPECT_NE(run.screen.find("Read error on data -- file closed."), std::string::npos) << Escaped(run.screen);
        EXPECT_EQ(run.printed.find("hidden line 39"), std::string::npos) << Escaped(run.printed);
    }
}

// A cue sheet's FILE is taken only from the sheet's folder: one that leads out by ".."
// or is an absolute path, to a CD image that is there, is a disk that cannot be read
// with its line, and nothing of that image is printed; a path below the folder reads.
TEST(MemberEndToEnd, ACueSheetsFileOutsideItsFolderIsADiskThatCannotBeReadWithItsLine)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::filesystem::create_directories(dir / "cd");
    std::filesystem::create_directories(dir / "sheets/sub");
    ASSERT_TRUE(fat_test::WriteFile(dir / "cd/README.TXT", "private\r\n"));
    ASSERT_TRUE(RunTool("genisoimage -quiet -o " + Quote(dir / "cd.iso") + " " + Quote(dir / "cd") + " && cp " +
                        Quote(dir / "cd.iso") + " " + Quote(dir / "sheets/sub/cd.iso")));
    const struct {
        std::string file;
        const char* line;  // nullptr: the image is read
    } cases[] = {
        {"sub/cd.iso", nullptr},
        {"../cd.iso", "the disk cannot be read: the cue sheet's FILE leads out of its folder by \"..\"\n"},
        {"sub/../../cd.iso", "the disk cannot be read: the cue sheet's FILE leads out of its folder by \"..\"\n"},
        {dir / "cd.iso", "the disk cannot be read: the cue sheet's FILE is an absolute path, outside its folder\n"},
    };
    const std::string sheet = dir / "sheets/disc.cue";
    for (const auto& [file, line] : cases) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fat_test::WriteFile(sheet, "FILE \"" + file + "\" BINARY\r\n  TRACK 01 MODE1/2048\r\n" +
                                                   "    INDEX 01 00:00:00\r\n"));
        const FoliosRun run = RunFolios(dir, sheet, "a:readme.txt");
        if (line == nullptr) {
            EXPECT_EQ(run.status, 0) << run.screen;
            EXPECT_NE(run.printed.find("    1   private\r\n"), std::string::npos) << Escaped(run.printed);
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.screen;
        EXPECT_NE(run.screen.find("folios: ZDOS_A=\"" + sheet + "\": " + line), std::string::npos) << run.screen;
        EXPECT_EQ(run.printed.find("private"), std::string::npos) << Escaped(run.printed);
    }
}

}  // namespace
