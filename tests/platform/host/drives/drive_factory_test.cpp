// The drive factory's one way in, seen from outside: a tar is told by the same test
// whether it holds files or disk images and whether it was written before ustar; a
// zip of disk images is opened at most twice in a whole catalogue of its disks (the
// one listing, then the member streams); a libarchive reader is one owner of its
// handle, and one whose format or filter cannot be enabled is a disk that cannot be
// read, saying which.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "platform/host/drives/archives/libarchive_reader.h"
#include "platform/host/drives/drive_factory.h"
#include "platform/host/drives/members/member_drive.h"
#include "platform/host/drives/members/packed_members.h"
#include "tests/platform/host/drives/fat_test_images.h"

namespace {

using fat_test::ArkivOnDriveA;
using fat_test::ListingBody;
using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;

// Tars of the same files in both header forms, bare and compressed, each a drive of
// files whose catalogue is the same.
TEST(DriveFactory, AnOldFormatTarOfFilesCataloguesAsAUstarTarDoes)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string in = "cd " + Quote(dir.path) + " && ";
    ASSERT_TRUE(RunTool(in + "mkdir files && printf 'one\\r\\n' > files/ONE.TXT && printf 'two\\r\\n' > files/TWO.DOC && "
                        "touch -d '1992-03-04 05:06:08' files/* && cd files && "
                        "tar --format=ustar -cf ../ustar.tar ONE.TXT TWO.DOC && "
                        "tar --format=v7 -cf ../v7.tar ONE.TXT TWO.DOC && tar --format=v7 -czf ../v7.tgz ONE.TXT TWO.DOC"));
    (void)ArkivOnDriveA(dir, dir / "ustar.tar", "A\r\x03 N");
    const std::string expected = ListingBody(dir);
    ASSERT_NE(expected.find("TWO      DOC"), std::string::npos) << expected;
    for (const char* tar : {"v7.tar", "v7.tgz"}) {
        SCOPED_TRACE(tar);
        std::filesystem::remove_all(dir / "out");
        const std::string screen = ArkivOnDriveA(dir, dir / tar, "A\r\x03 N");
        EXPECT_EQ(ListingBody(dir), expected) << screen;
    }
}

// Every open of a path the run makes, from strace's record of it.
size_t OpensOf(const std::string& trace, const std::string& path)
{
    std::istringstream lines(trace);
    size_t opens = 0;
    for (std::string line; std::getline(lines, line);)
        opens += line.find("openat(") != std::string::npos && line.find("\"" + path + "\"") != std::string::npos;
    return opens;
}

TEST(DriveFactory, AZipOfImagesIsOpenedOnceToBeListedAndOnceForItsDisks)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::MakeThreeDisks(dir));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "disks") + " && zip -q set.zip d1.img d2.img d3.img"));
    std::filesystem::create_directory(dir / "out");
    ASSERT_TRUE(fat_test::WriteFile(dir / "keys", "AAA\r\x03 N"));
    int status = 0;
    const std::string screen = fat_test::Shell(
        // LeakSanitizer cannot run under ptrace: the sanitizer build counts the opens without it.
        "strace -f -qq -e trace=openat -o " + Quote(dir / "trace") +
            " env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ZDOS_A=" + Quote(dir / "disks/set.zip") +
            " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C " + Quote(ARKIV_BINARY) + " < " + Quote(dir / "keys"),
        &status);
    ASSERT_EQ(status, 0) << screen;
    const std::string body = ListingBody(dir);
    for (const char* name : {"FILE1", "FILE2", "FILE3"})
        EXPECT_NE(body.find(name), std::string::npos) << name << " catalogued\n" << body;
    const std::vector<uint8_t> trace = fat_test::ReadBytes(dir / "trace");
    const size_t opens = OpensOf(std::string(trace.begin(), trace.end()), dir / "disks/set.zip");
    EXPECT_GE(opens, 1u);
    EXPECT_LE(opens, 2u) << "the listing's open, and the one the disks are read through";
}

// A list that names one archive of files 4,096 times lists it once: each line is told
// by its first bytes, and the same unchanged file takes the disks its listing found.
// (Listed for every line, a tar.gz of 2,000 files took 10.8 s; once, 0.3 s.)
TEST(DriveFactory, AListNamingOneArchiveAgainAndAgainListsItOnce)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && mkdir src && cd src && for i in $(seq 1 2000); do echo $i > F$i.TXT; "
                        "done && tar czf ../files.tgz . && cd .. && for i in $(seq 1 4096); do echo files.tgz; done > set.lst"));
    const auto start = std::chrono::steady_clock::now();
    const std::string screen = ArkivOnDriveA(dir, "@" + dir / "set.lst", "A\r\x03 N");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << "a hang guard: the list is expanded by one listing";
    EXPECT_NE(ListingBody(dir).find("Total file(s):          0"), std::string::npos) << screen;
}

// ARKIV over tars with a libarchive whose zstd filter could only run as an outside
// program: a zstd tar of files is a disk that cannot be read, its line naming the
// filter; a plain tar, which needs no filter, is catalogued; a zstd tar of images in a
// list is a disk of the changer that cannot be read, saying why.
TEST(DriveFactory, AFilterLibarchiveCannotEnableIsADiskThatCannotBeReadWithItsLine)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::MakeThreeDisks(dir));
    const std::string in = "cd " + Quote(dir.path) + " && ";
    ASSERT_TRUE(RunTool(in + "mkdir files && printf 'one\\r\\n' > files/ONE.TXT && cd files && tar -cf ../files.tar ONE.TXT && "
                        "tar --zstd -cf ../files.tzst ONE.TXT && cd ../disks && tar --zstd -cf set.tzst d1.img && "
                        "echo set.tzst > set.lst"));
    const std::string library = "REAL_LIBARCHIVE=\"$(ldconfig -p | awk '/libarchive[.]so[.]13 /{print $NF; exit}')\" "
                                "LD_LIBRARY_PATH=" + Quote(REFUSING_LIBARCHIVE_DIR) + " ";
    const auto arkiv = [&](const std::string& driveA) {
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        fat_test::WriteFile(dir / "keys", "A\r\x03 N");
        return fat_test::Shell(library + "ZDOS_A=" + Quote(driveA) + " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C " +
                               Quote(ARKIV_BINARY) + " < " + Quote(dir / "keys"));
    };
    const std::string refused = "zstd could be read by libarchive only through an outside program";
    std::string err = arkiv(dir / "files.tzst");
    EXPECT_NE(err.find("files.tzst\": the disk cannot be read: " + refused), std::string::npos) << err;
    EXPECT_EQ(ListingBody(dir).find("ONE"), std::string::npos);
    err = arkiv(dir / "files.tar");
    EXPECT_EQ(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_NE(ListingBody(dir).find("ONE      TXT"), std::string::npos) << err;
    err = arkiv("@" + dir / "disks/set.lst");
    EXPECT_NE(err.find("set.tzst cannot be read: " + refused), std::string::npos) << err;
}

// A table of libarchive whose functions are the loaded library's, but for those a test
// replaces: one whose tar format or zstd filter answers as a library without it would.
std::atomic<int> frees{0};
int Refused(struct archive*) { return ARCHIVE_FATAL; }
int OnlyOutside(struct archive*) { return ARCHIVE_WARN; }

const platform::host::ArchiveLibrary& RealLibrary()
{
    const platform::host::ArchiveLibrary* loaded = platform::host::LoadArchiveLibrary();
    EXPECT_NE(loaded, nullptr) << platform::host::ArchiveLibraryFailure();
    return *loaded;
}

platform::host::ArchiveLibrary CountingFrees()
{
    static decltype(&::archive_read_free) realFree = nullptr;
    platform::host::ArchiveLibrary table = RealLibrary();
    realFree = table.readFree;
    table.readFree = [](struct archive* a) {
        ++frees;
        return realFree(a);
    };
    return table;
}

TEST(LibarchiveReader, FreesItsReaderOnceWhereverItGoes)
{
    const platform::host::ArchiveLibrary table = CountingFrees();
    using platform::host::Compression;
    using platform::host::ArchiveFormat;
    std::string failure;
    frees = 0;
    {
        platform::host::LibarchiveReader first;
        ASSERT_TRUE(first.Make({ArchiveFormat::Tar}, Compression::Gzip, failure, &table)) << failure;
        platform::host::LibarchiveReader second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        EXPECT_EQ(frees, 0);
        platform::host::LibarchiveReader third;
        ASSERT_TRUE(third.Make({ArchiveFormat::SevenZip}, Compression::None, failure, &table)) << failure;
        third = std::move(second);  // the reader third held goes
        EXPECT_EQ(frees, 1);
        third.Reset();
        EXPECT_EQ(frees, 2);
        third.Reset();
        EXPECT_EQ(frees, 2) << "nothing left to free";
        ASSERT_TRUE(third.Make({ArchiveFormat::Raw}, Compression::Xz, failure, &table)) << failure;
    }
    EXPECT_EQ(frees, 3) << "the last reader freed as it went";
}

TEST(LibarchiveReader, AFormatOrFilterThatCannotBeEnabledRefusesTheReaderByName)
{
    using platform::host::Compression;
    using platform::host::ArchiveFormat;
    const struct {
        const char* name;
        int (*platform::host::ArchiveLibrary::*slot)(struct archive*);
        int (*answer)(struct archive*);
        Compression compression;
        const char* failure;
    } cases[] = {
        {"tar missing", &platform::host::ArchiveLibrary::supportFormatTar, Refused, Compression::None,
         "the tar format is not built into libarchive"},
        {"zstd outside", &platform::host::ArchiveLibrary::supportFilterZstd, OnlyOutside, Compression::Zstd,
         "zstd could be read by libarchive only through an outside program"},
        {"gzip missing", &platform::host::ArchiveLibrary::supportFilterGzip, Refused, Compression::Gzip,
         "gzip is not built into libarchive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::host::ArchiveLibrary table = CountingFrees();
        table.*c.slot = c.answer;
        frees = 0;
        platform::host::LibarchiveReader reader;
        std::string failure;
        EXPECT_FALSE(reader.Make({ArchiveFormat::SevenZip, ArchiveFormat::Tar}, c.compression, failure, &table));
        EXPECT_FALSE(reader);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(frees, 1) << "the half-made reader freed";
        // The filter that is missing is never asked for a file that does not need it.
        if (c.compression != Compression::None) {
            EXPECT_TRUE(reader.Make({ArchiveFormat::Tar}, Compression::None, failure, &table)) << failure;
        }
    }
}

// --- self-extracting archives ---------------------------------------------------------

// A small DOS program: an MZ header of 32 bytes, then code that ends the program, in one
// page of 512 bytes; or a .COM of the same code, which has no header.
std::string ProgramStub(bool exe)
{
    const std::string code = "\xB8\x00\x4C\xCD\x21";
    if (!exe)
        return code + std::string(300, '\x90');
    std::string stub(512, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[4] = 1;     // pages
    stub[8] = 2;     // header paragraphs
    stub[0x0C] = '\xFF';
    stub[0x0D] = '\xFF';
    stub.replace(32, code.size(), code);
    return stub;
}

// `archive` behind the stub, as `cat stub archive` writes it.
bool BehindStub(const TempDir& dir, const std::string& stub, const std::string& archive, const std::string& out)
{
    return fat_test::WriteFile(dir / "stub", stub) &&
           RunTool("cat " + Quote(dir / "stub") + " " + Quote(archive) + " > " + Quote(out));
}

// A zip of files behind a program, its offsets adjusted by `zip -A` or left as they were,
// and an LZH archive of every header level behind an .EXE and a .COM stub: each is
// catalogued as the bare archive is. The program alone is a disk that cannot be read,
// and a zip that holds programs (a self-extractor among them) lists them as files.
TEST(DriveFactory, AProgramCarryingAnArchiveIsTheArchivesDrive)
{
    FAT_TEST_NEEDS_TOOLS();
    // The LZH writer runs on a JVM, which takes the local zone its own way: a level 2
    // header's time (seconds since 1970) and the zip's DOS words agree only where the
    // zone is the same for every tool, so the archives are made and listed in UTC.
    ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
    ::tzset();
    TempDir dir;
    const std::string in = "cd " + Quote(dir.path) + " && ";
    ASSERT_TRUE(RunTool(in + "mkdir files && printf 'one\\r\\n' > files/ONE.TXT && printf 'two\\r\\n' > files/TWO.DOC && "
                        "touch -d '1992-03-04 05:06:08' files/* && cd files && zip -q -X ../files.zip ONE.TXT TWO.DOC && "
                        "for level in 0 1 2; do JAVA_TOOL_OPTIONS=-XX:-UsePerfData jlha a$level ../l$level.lzh ONE.TXT "
                        "TWO.DOC > /dev/null; done"));
    (void)ArkivOnDriveA(dir, dir / "files.zip", "A\r\x03 N");
    const std::string expected = ListingBody(dir);
    ASSERT_NE(expected.find("TWO      DOC"), std::string::npos) << expected;
    ASSERT_TRUE(BehindStub(dir, ProgramStub(true), dir / "files.zip", dir / "sfx.exe"));
    ASSERT_TRUE(RunTool("cp " + Quote(dir / "sfx.exe") + " " + Quote(dir / "raw.exe") + " && zip -q -A " +
                        Quote(dir / "sfx.exe")));
    ASSERT_NE(fat_test::ReadBytes(dir / "sfx.exe"), fat_test::ReadBytes(dir / "raw.exe")) << "zip -A adjusted it";
    std::vector<std::string> programs = {"sfx.exe", "raw.exe"};
    for (const char* level : {"0", "1", "2"})
        for (const bool exe : {true, false}) {
            const std::string name = std::string("l") + level + (exe ? ".exe" : ".com");
            ASSERT_TRUE(BehindStub(dir, ProgramStub(exe), dir / (std::string("l") + level + ".lzh"), dir / name));
            programs.push_back(name);
        }
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        std::filesystem::remove_all(dir / "out");
        const std::string screen = ArkivOnDriveA(dir, dir / program, "A\r\x03 N");
        EXPECT_EQ(ListingBody(dir), expected) << screen;
    }
    ASSERT_TRUE(fat_test::WriteFile(dir / "plain.exe", ProgramStub(true)));
    for (const char* plain : {"plain.exe", "stub"}) {
        platform::host::DriveContext context;
        EXPECT_EQ(platform::host::MakeDriveBackend(dir / plain, context)->Rescan(),
                  platform::host::DriveStatus::NotReady)
            << plain;
    }
    ASSERT_TRUE(RunTool(in + "cp plain.exe PLAIN.EXE && cp sfx.exe SFX.EXE && zip -q -X programs.zip PLAIN.EXE SFX.EXE"));
    std::filesystem::remove_all(dir / "out");
    (void)ArkivOnDriveA(dir, dir / "programs.zip", "A\r\x03 N");
    const std::string listed = ListingBody(dir);
    EXPECT_NE(listed.find("PLAIN    EXE      512"), std::string::npos) << listed;
    EXPECT_NE(listed.find("SFX      EXE"), std::string::npos) << listed;
}

// A zip of disk images behind a program is the changer of its disks, as a mapping and
// as a line of a list, in both forms of its offsets.
TEST(DriveFactory, AProgramCarryingAZipOfImagesIsAChangerOfThem)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::MakeThreeDisks(dir));
    const std::string disks = dir / "disks";
    ASSERT_TRUE(RunTool("cd " + Quote(disks) + " && zip -q -X ../disks.zip d1.img d2.img d3.img"));
    (void)ArkivOnDriveA(dir, dir / "disks.zip", "AAA\r\x03 N");
    const std::string expected = ListingBody(dir);
    ASSERT_NE(expected.find("FILE3    TXT"), std::string::npos) << expected;
    ASSERT_TRUE(BehindStub(dir, ProgramStub(true), dir / "disks.zip", dir / "raw.exe"));
    ASSERT_TRUE(RunTool("cp " + Quote(dir / "raw.exe") + " " + Quote(dir / "sfx.exe") + " && zip -q -A " +
                        Quote(dir / "sfx.exe")));
    for (const char* program : {"sfx.exe", "raw.exe"}) {
        SCOPED_TRACE(program);
        std::filesystem::remove_all(dir / "out");
        std::string screen = ArkivOnDriveA(dir, dir / program, "AAA\r\x03 N");
        EXPECT_EQ(ListingBody(dir), expected) << screen;
        ASSERT_TRUE(fat_test::WriteFile(dir / "set.lst", std::string(program) + "\n"));
        std::filesystem::remove_all(dir / "out");
        screen = ArkivOnDriveA(dir, std::string("@").append(dir / "set.lst"), "AAA\r\x03 N");
        EXPECT_EQ(ListingBody(dir), expected) << screen;
    }
}

}  // namespace
