// The CD-ROM and archive drives behind a drive letter, made by the factory from files
// that genisoimage, zip, Python's zipfile, jlha and tar wrote: the entries DOS showed
// (names, attributes, the stored words), members read whole, writes refused, and damage
// met as a disk that cannot be read or a read failure, never more.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <malloc.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZDOS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDOS_TEST_ASAN 1
#endif
#endif
#ifdef ZDOS_TEST_ASAN
// The sanitizer's allocator counts what is taken (its runtime has it for every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "platform/host/drives/members/cd_volume.h"
#include "platform/host/drives/members/cue_sheet.h"
#include "platform/host/drives/members/member_drive.h"
#include "platform/host/names/dir_stamp.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using member_test::DeflatedText;
using member_test::Listing;
using member_test::Quote;
using member_test::ReadWhole;
using member_test::RunTool;
using member_test::TempDir;
using platform::PackDate;
using platform::PackTime;
using platform::host::DriveStatus;

std::string Line(const char* name11, int attribute, platform::DirDate date, platform::DirTime time, uint32_t size)
{
    char line[96];
    std::snprintf(line, sizeof line, "%.11s a=%02X d=%04X t=%04X s=%u\n", name11, attribute, date, time, size);
    return line;
}

std::string Numbers(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += std::to_string(i) + "\r\n";
    return text;
}

// A folder of files with chosen times, made into an ISO 9660 image by genisoimage in
// another time zone than the test's (UTC), so the recorded zone offset must be dropped.
struct CdFixture {
    TempDir dir;
    std::string big = Numbers(40000);
    bool Make()
    {
        const std::string src = dir / "src";
        std::filesystem::create_directories(src + "/SUBDIR");
        return fat_test::WriteFile(src + "/HELLO.TXT", "hello\r\n") && fat_test::WriteFile(src + "/BIG.TXT", big) &&
               fat_test::WriteFile(src + "/HIDDEN.TXT", "h") && fat_test::WriteFile(src + "/OLD.TXT", "o") &&
               fat_test::WriteFile(src + "/FUTURE.TXT", "f") && fat_test::WriteFile(src + "/longname_file.text", "l") &&
               fat_test::WriteFile(src + "/SUBDIR/IN.TXT", "in") &&
               RunTool("touch -d '1995-06-07 08:09:10' " + Quote(src) + "/* " + Quote(src) + "/SUBDIR") &&
               RunTool("touch -d '1975-01-01 00:00:00' " + Quote(src + "/OLD.TXT")) &&
               RunTool("touch -d '2110-01-01 00:00:00' " + Quote(src + "/FUTURE.TXT")) &&
               RunTool("TZ=Asia/Tokyo genisoimage -quiet -l -hidden HIDDEN.TXT -o " + Quote(dir / "cd.iso") + " " +
                       Quote(src));
    }
};

// Recorded in Tokyo (UTC+9): 08:09:10 UTC is 17:09:10 there, as DOS showed it.
std::string ExpectedCd(uint32_t bigSize)
{
    const auto d = PackDate(1995, 6, 7);
    const auto t = PackTime(17, 9, 10);
    return Line("BIG     TXT", 0x01, d, t, bigSize) + Line("FUTURE  TXT", 0x01, PackDate(2107, 12, 31), PackTime(23, 59, 58), 1) +
           Line("HELLO   TXT", 0x01, d, t, 7) + Line("HIDDEN  TXT", 0x03, d, t, 1) + Line("LONGNA~1TEX", 0x01, d, t, 1) +
           Line("OLD     TXT", 0x01, PackDate(1980, 1, 1), 0, 1) + Line("SUBDIR     ", 0x10, d, t, 0);
}

// A folder is listed once by what the list keeps of its name: a long name's first and
// last bytes, so two long names that differ only in their middle are one folder. A
// file's name never stands for a folder's. The list keeps the order of first meeting.
TEST(MemberList, AddsEachFolderOnceByItsStoredName)
{
    const std::string head(200, 'h');
    const std::string tail(200, 't');
    platform::host::MemberList list;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // a cleared list, its tables kept, gives the same list
        list.Clear();
        ASSERT_TRUE(list.AddFile("SAME", platform::host::Member{}));
        for (const std::string& folder : {std::string("SUB"), std::string("SAME"), head + "a" + tail,
                                          std::string("SUB"), head + "b" + tail, head + tail + "c",
                                          std::string("sub")})
            ASSERT_TRUE(list.AddFolder(folder, 0, 0));
        std::vector<std::string> names;
        for (size_t i = 0; i < list.Size(); ++i)
            names.emplace_back(list.Name(i).substr(0, 4));
        EXPECT_EQ(names, (std::vector<std::string>{"SAME", "SUB", "SAME", "hhhh", "hhhh", "sub"}));
    }
}

// The bytes the process has taken from the allocator and not given back.
size_t AllocatedBytes()
{
#ifdef ZDOS_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks + mallinfo2().hblkhd;
#endif
}

// Eight drives mapped to one zip of 20,000 long names, used in turn, hold about one
// listing between them, not eight: each drive lists again when it is used again.
TEST(MemberDrive, TheListingsOfManyDrivesShareOneRoom)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && python3 -c \"import zipfile\n"
                        "with zipfile.ZipFile('names.zip', 'w') as z:\n"
                        "    for i in range(20000): z.writestr('%05d' % i + 'n' * 200 + '.TXT', '')\""));
    platform::host::DriveContext context;
    std::vector<std::unique_ptr<platform::host::DriveBackend>> drives;
    // The factory lists a drive as it makes it.
    const size_t before = AllocatedBytes();
    drives.push_back(platform::host::MakeDriveBackend(dir / "names.zip", context));
    ASSERT_EQ(drives[0]->Rescan(), DriveStatus::Ok);
    ASSERT_EQ(drives[0]->Entries().size(), 20000u);
    const size_t one = AllocatedBytes() - before;
    ASSERT_GT(one, platform::host::MemberDrive::kOtherListingsBytes) << "a listing larger than the others' room";
    for (int i = 1; i < 8; ++i)
        drives.push_back(platform::host::MakeDriveBackend(dir / "names.zip", context));
    for (auto& drive : drives) {
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(drive->Entries().size(), 20000u);
    }
    EXPECT_LT(AllocatedBytes() - before, 2 * one) << "one listing of " << one << " bytes";
    // The first drive, given back, lists again at its next use, the same.
    ASSERT_EQ(drives[0]->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(drives[0]->Entries().size(), 20000u);
}

TEST(CdDrive, ListsTheRootAsDosShowedItAndReadsFilesByTheirExtents)
{
    MEMBER_TEST_NEEDS_TOOLS();
    CdFixture cd;
    ASSERT_TRUE(cd.Make());
    auto drive = member_test::DriveFor(cd.dir / "cd.iso");
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Listing(*drive), ExpectedCd(static_cast<uint32_t>(cd.big.size())));
    EXPECT_EQ(ReadWhole(*drive, "HELLO   TXT"), "hello\r\n");
    EXPECT_EQ(ReadWhole(*drive, "BIG     TXT"), cd.big);
    EXPECT_EQ(ReadWhole(*drive, "SUBDIR     "), "<open>");
    platform::host::OpenFile file;
    EXPECT_EQ(drive->Create(platform::DirName{'N', 'E', 'W', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'}, file),
              DriveStatus::WriteProtected);
    EXPECT_EQ(drive->Delete(0), DriveStatus::WriteProtected);
}

TEST(CdDrive, RawSectorsDirectlyAndThroughACueSheetGiveTheSameDrive)
{
    MEMBER_TEST_NEEDS_TOOLS();
    CdFixture cd;
    ASSERT_TRUE(cd.Make());
    const std::vector<uint8_t> iso = fat_test::ReadBytes(cd.dir / "cd.iso");
    const std::string expected = ExpectedCd(static_cast<uint32_t>(cd.big.size()));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::string bin = cd.dir / ("mode" + std::to_string(mode) + " image.bin");
        ASSERT_TRUE(fat_test::WriteBytes(bin, member_test::RawSectors(iso, mode)));
        const std::string cue = cd.dir / ("mode" + std::to_string(mode) + ".cue");
        ASSERT_TRUE(fat_test::WriteFile(cue, "REM made by the test\r\nFILE \"mode" + std::to_string(mode) +
                                                 " image.bin\" BINARY\r\n  TRACK 01 MODE" + std::to_string(mode) +
                                                 "/2352\r\n    INDEX 01 00:00:00\r\n"));
        for (const std::string& mapping : {bin, cue}) {
            auto drive = member_test::DriveFor(mapping);
            ASSERT_EQ(drive->Rescan(), DriveStatus::Ok) << mapping;
            EXPECT_EQ(Listing(*drive), expected);
            EXPECT_EQ(ReadWhole(*drive, "BIG     TXT"), cd.big);
        }
    }
}

TEST(CdDrive, ACueSheetThatNamesItselfAFolderOrNothingIsADiskThatCannotBeRead)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.bin");
    const std::string sheets[] = {
        "FILE \"self.cue\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n",
        "FILE \"folder.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n",
        "FILE \"missing.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n",
        "FILE \"/dev/zero\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n",
        "FILE \"audio.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
    };
    for (const std::string& sheet : sheets) {
        ASSERT_TRUE(fat_test::WriteFile(dir / "self.cue", sheet));
        auto drive = member_test::DriveFor(dir / "self.cue");
        EXPECT_EQ(drive->Rescan(), DriveStatus::NotReady) << sheet;
    }
}

TEST(CueSheet, FindsTheFirstDataTrackAndItsFileBesideTheSheet)
{
    const auto track = platform::host::FirstDataTrack(
        "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\nFILE data.bin BINARY\n track 02 mode2/2352\n"
        "  INDEX 00 00:00:00\n  INDEX 01 00:02:10\n");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->file, "data.bin");
    EXPECT_EQ(track->sectorBytes, 2352u);
    EXPECT_EQ(track->startSector, 160u);
}

// The sheet's file is always in the sheet's folder: a bare name or a path below it; an
// absolute path or a `..` part is refused with a reason for the drive's line.
TEST(CueSheet, TakesItsFileOnlyFromTheSheetsFolder)
{
    struct Case {
        const char* sheet;
        const char* name;
        const char* path;  // nullptr: none
        bool refused;
    };
    const Case cases[] = {
        {"/cds/x.cue", "d.bin", "/cds/d.bin", false},
        {"/cds/x.cue", "sub\\d.bin", "/cds/sub/d.bin", false},
        {"/cds/x.cue", "C:\\CDS\\D.BIN", "/cds/D.BIN", false},
        {"/cds/x.cue", "..d.bin", "/cds/..d.bin", false},
        {"x.cue", "d.bin", "d.bin", false},
        {"/cds/x.cue", "", nullptr, false},
        {"/cds/x.cue", "/etc/d.bin", nullptr, true},
        {"/cds/x.cue", "\\d.bin", nullptr, true},
        {"/cds/x.cue", "../d.bin", nullptr, true},
        {"/cds/x.cue", "sub/../../d.bin", nullptr, true},
        {"/cds/x.cue", "sub\\..", nullptr, true},
        {"/cds/x.cue", "C:..\\d.bin", "/cds/d.bin", false},
        {"/cds/x.cue", "C:\\CDS\\..", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::host::CuePath found = platform::host::CueFilePath(c.sheet, c.name);
        EXPECT_EQ(found.path.has_value(), c.path != nullptr);
        if (found.path && c.path != nullptr) {
            EXPECT_EQ(*found.path, c.path);
        }
        EXPECT_EQ(!found.refused.empty(), c.refused);
    }
}

// A small hand-made volume for what a writing tool never makes (damage, a High Sierra
// volume): the primary descriptor at sector 16, the terminator at 17, the root at 18,
// file data from 19.
struct HandMadeCd {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(24 * 2048, 0);
    bool highSierra = false;
    size_t next = 18 * 2048;
    explicit HandMadeCd(bool sierra = false) : highSierra(sierra)
    {
        uint8_t* pvd = &bytes[16 * 2048];
        uint8_t* end = &bytes[17 * 2048];
        const size_t id = highSierra ? 9 : 1;
        pvd[id - 1] = 1;
        end[id - 1] = 255;
        std::memcpy(pvd + id, highSierra ? "CDROM" : "CD001", 5);
        std::memcpy(end + id, highSierra ? "CDROM" : "CD001", 5);
        pvd[id + 5] = 1;
        platform::Put16(pvd + (highSierra ? 136 : 128), 2048);
        Record(pvd + (highSierra ? 180 : 156), 18, 2048, 0x02, std::string(1, '\0'));
        Add(18, 2048, 0x02, std::string(1, '\0'));
        Add(18, 2048, 0x02, std::string(1, '\1'));
    }
    size_t Record(uint8_t* r, uint32_t sector, uint32_t size, uint8_t flags, const std::string& name) const
    {
        const size_t length = (33 + name.size() + 1) & ~size_t{1};
        std::memset(r, 0, length);
        r[0] = static_cast<uint8_t>(length);
        platform::Put32(r + 2, sector);
        platform::Put32(r + 10, size);
        // 1991-05-06 07:08:10; an ISO record adds a zone offset (here +9 hours), which
        // High Sierra's has not.
        const uint8_t stamp[7] = {91, 5, 6, 7, 8, 10, 36};
        std::memcpy(r + 18, stamp, highSierra ? 6 : 7);
        r[highSierra ? 24 : 25] = flags;
        r[32] = static_cast<uint8_t>(name.size());
        std::memcpy(r + 33, name.data(), name.size());
        return length;
    }
    void Add(uint32_t sector, uint32_t size, uint8_t flags, const std::string& name)
    {
        next += Record(&bytes[next], sector, size, flags, name);
    }
};

std::string ListVolume(HandMadeCd& cd, bool& listed)
{
    fat_test::MemoryImage image(cd.bytes);
    platform::host::CdSource source(platform::host::CdLayout{});
    platform::host::MemberList list;
    listed = source.List(image, list);
    std::string names;
    for (size_t i = 0; i < list.Size(); ++i)
        names += std::string(list.Name(i)) + "=" + std::to_string(list[i].size) + " ";
    return names;
}

TEST(CdVolume, JoinsMultiExtentFilesAndRefusesRecordsThatRunPastTheirSector)
{
    HandMadeCd cd;
    std::memset(&cd.bytes[19 * 2048], 'a', 2048);
    std::memset(&cd.bytes[20 * 2048], 'b', 100);
    cd.Add(19, 2048, 0x80, "JOINED.TXT;1");  // a multi-extent file in two records
    cd.Add(20, 100, 0x00, "JOINED.TXT;1");
    cd.Add(21, 5, 0x00, "DOT.;1");
    bool listed = false;
    EXPECT_EQ(ListVolume(cd, listed), "JOINED.TXT=2148 DOT=5 ");
    EXPECT_TRUE(listed);

    HandMadeCd past;
    past.Add(19, 1, 0, "A.TXT;1");
    past.bytes[past.next] = 250;  // a record of 250 bytes where fewer are left... and a name too long for it
    platform::Put32(&past.bytes[past.next + 2], 19);
    past.bytes[past.next + 32] = 240;
    ListVolume(past, listed);
    EXPECT_FALSE(listed);

    HandMadeCd longRoot;  // a root that claims more sectors than the image holds
    platform::Put32(&longRoot.bytes[16 * 2048 + 156 + 10], 0x7FFFF000);
    ListVolume(longRoot, listed);
    EXPECT_FALSE(listed);
}

TEST(CdDrive, AnExtentPastTheImageIsAReadFailureOfThatFileOnly)
{
    TempDir dir;
    HandMadeCd cd;
    std::memcpy(&cd.bytes[19 * 2048], "fine", 4);
    cd.Add(19, 4, 0, "FINE.TXT;1");
    cd.Add(900000, 4096, 0, "GONE.TXT;1");
    ASSERT_TRUE(fat_test::WriteBytes(dir / "cd.iso", cd.bytes));
    auto drive = member_test::DriveFor(dir / "cd.iso");
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(ReadWhole(*drive, "FINE    TXT"), "fine");
    EXPECT_EQ(ReadWhole(*drive, "GONE    TXT"), "<read 2>");
}

TEST(CdDrive, AHighSierraVolumeIsReadLikeAnIsoOne)
{
    TempDir dir;
    for (bool highSierra : {false, true}) {
        HandMadeCd cd(highSierra);
        std::memcpy(&cd.bytes[19 * 2048], "text", 4);
        cd.Add(19, 4, 0x01, "SECRET.TXT;1");
        cd.Add(18, 2048, 0x03, "FOLDER");
        cd.Add(19, 4, 0x04, "SECRET.TXT;1");  // an associated file, never shown by DOS
        ASSERT_TRUE(fat_test::WriteBytes(dir / "hand.iso", cd.bytes));
        auto drive = member_test::DriveFor(dir / "hand.iso");
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok) << highSierra;
        const auto d = PackDate(1991, 5, 6);
        const auto t = PackTime(7, 8, 10);
        EXPECT_EQ(Listing(*drive), Line("SECRET  TXT", 0x03, d, t, 4) + Line("FOLDER     ", 0x12, d, t, 0));
        EXPECT_EQ(ReadWhole(*drive, "SECRET  TXT"), "text");
    }
}

// The members of the zip the tests write: DOS words chosen member by member.
const char* kZipMembers = R"(    add(z, 'STORED.TXT', 'stored text\r\n' * 20, (1991, 5, 6, 7, 8, 10), 0x21, method=zipfile.ZIP_STORED)
    add(z, 'DEFLATED.TXT', ''.join('line %d\r\n' % n for n in range(3000)), (1993, 12, 31, 23, 59, 58), 0x20)
    add(z, 'BADDATE.TXT', 'x', (1999, 13, 0, 25, 61, 62), 0x22)
    add(z, 'UNIX.TXT', 'u', (2001, 2, 3, 4, 5, 6), 0x81a40000, system=3)
    add(z, 'folder/INNER.TXT', 'i', (2002, 1, 1, 0, 0, 0), 0x20)
    add(z, 'long file name.text', 'l', (2003, 1, 1, 0, 0, 0), 0x20)
    add(z, 'CAF\u00e9.TXT', 'c', (2004, 1, 1, 0, 0, 0), 0x20, info=Cp437Name)
    add(z, 'CAF\u00c9.DOC', 'c', (2004, 1, 1, 0, 0, 0), 0x20)
)";

std::string ExpectedZip(size_t deflatedSize)
{
    return Line("STORED  TXT", 0x21, PackDate(1991, 5, 6), PackTime(7, 8, 10), 260) +
           Line("DEFLATEDTXT", 0x20, PackDate(1993, 12, 31), PackTime(23, 59, 58), static_cast<uint32_t>(deflatedSize)) +
           Line("BADDATE TXT", 0x22, (19 << 9) | (13 << 5), (25 << 11) | (61 << 5) | 31, 1) +
           Line("UNIX    TXT", 0x20, PackDate(2001, 2, 3), PackTime(4, 5, 6), 1) +
           Line("FOLDER     ", 0x10, PackDate(2002, 1, 1), 0, 0) +
           Line("LONGFI~1TEX", 0x20, PackDate(2003, 1, 1), 0, 1) + Line("CAF\x90    TXT", 0x20, PackDate(2004, 1, 1), 0, 1) +
           Line("CAF\x90    DOC", 0x20, PackDate(2004, 1, 1), 0, 1);
}

bool MakeZip(const TempDir& dir, const std::string& zip) { return member_test::MakeZipWith(dir, zip, kZipMembers); }

TEST(ZipDrive, GivesTheStoredWordsTheAttributeOfDosMembersAndFoldersAsSubdirectories)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeZip(dir, dir / "files.zip"));
    auto drive = member_test::DriveFor(dir / "files.zip");
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    const std::string deflated = DeflatedText();
    EXPECT_EQ(Listing(*drive), ExpectedZip(deflated.size()));
    std::string stored;
    for (int i = 0; i < 20; ++i)
        stored += "stored text\r\n";
    EXPECT_EQ(ReadWhole(*drive, "STORED  TXT"), stored);
    EXPECT_EQ(ReadWhole(*drive, "DEFLATEDTXT"), deflated);
    platform::host::OpenFile file;
    EXPECT_EQ(drive->Create(platform::DirName{'N', 'E', 'W', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'}, file),
              DriveStatus::WriteProtected);
}

// Info-ZIP's zip on this host: members made on Unix get 20h whatever their mode, the DOS
// words are its local time as stored; stored (-0) and deflated members read back.
TEST(ZipDrive, AZipMadeByZipOnUnixGivesTheArchiveAttributeAndItsStoredTime)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string big = Numbers(5000);
    ASSERT_TRUE(fat_test::WriteFile(dir / "BIG.TXT", big));
    ASSERT_TRUE(fat_test::WriteFile(dir / "RO.TXT", "read only"));
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && chmod 444 RO.TXT && touch -d '1994-04-05 06:07:08' BIG.TXT RO.TXT && zip -q -X deflated.zip BIG.TXT RO.TXT && zip -q -X -0 stored.zip BIG.TXT RO.TXT"));
    const auto d = PackDate(1994, 4, 5);
    const auto t = PackTime(6, 7, 8);
    for (const char* name : {"deflated.zip", "stored.zip"}) {
        auto drive = member_test::DriveFor(dir / name);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok) << name;
        EXPECT_EQ(Listing(*drive), Line("BIG     TXT", 0x20, d, t, static_cast<uint32_t>(big.size())) +
                                       Line("RO      TXT", 0x20, d, t, 9))
            << name;
        EXPECT_EQ(ReadWhole(*drive, "BIG     TXT"), big) << name;
    }
}

// A zip name is code page 437 whatever the machine's code page: under 850 its bytes are
// taken as the characters 437 gives them (9Bh is a cent sign there, BDh in 850).
TEST(ZipDrive, NamesInCodePage437ReachAMachineOfCodePage850AsTheirCharacters)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::WriteFile(dir / "cp.py", R"(
import sys, zipfile
class Cp437Name(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp437'), self.flag_bits
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(Cp437Name('PRICE\u00a2.TXT'), 'c')
    z.writestr('UTF\u00f8.TXT', 'o')
)"));
    ASSERT_TRUE(RunTool("python3 " + Quote(dir / "cp.py") + " " + Quote(dir / "cp.zip")));
    platform::host::CodePage cp850;
    ASSERT_TRUE(cp850.Load(850));
    platform::host::DriveContext context;
    context.codePage = &cp850;
    auto drive = platform::host::MakeDriveBackend(dir / "cp.zip", context);
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(member_test::IndexOf(*drive, "PRICE\xBD  TXT"), 0) << Listing(*drive);
    EXPECT_EQ(member_test::IndexOf(*drive, "UTF\x9D    TXT"), 1) << Listing(*drive);
}

// 2,000 long names: a central directory far larger than the reader's window, and aliases
// that must be numbered as a host folder of the same names numbers them.
TEST(ZipDrive, ManyLongNamesGetTheAliasesAHostFolderGivesThem)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::WriteFile(dir / "many.py", R"(
import os, sys, zipfile
os.mkdir(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(2000):
        name = 'long name %d of the archive.text' % i
        z.writestr(name, 'x' * i)
        open(os.path.join(sys.argv[2], name), 'w').write('x' * i)
)"));
    ASSERT_TRUE(RunTool("python3 " + Quote(dir / "many.py") + " " + Quote(dir / "many.zip") + " " + Quote(dir / "folder")));
    auto zip = member_test::DriveFor(dir / "many.zip");
    auto folder = member_test::DriveFor(dir / "folder");
    ASSERT_EQ(zip->Rescan(), DriveStatus::Ok);
    ASSERT_EQ(folder->Rescan(), DriveStatus::Ok);
    ASSERT_EQ(zip->Entries().size(), 2000u);
    std::set<std::pair<std::string, uint32_t>> fromZip;
    std::set<std::pair<std::string, uint32_t>> fromFolder;
    for (const auto& e : zip->Entries())
        fromZip.insert({std::string(e.bytes.begin(), e.bytes.begin() + 11), e.Size()});
    for (const auto& e : folder->Entries())
        fromFolder.insert({std::string(e.bytes.begin(), e.bytes.begin() + 11), e.Size()});
    EXPECT_EQ(fromZip, fromFolder);
    EXPECT_EQ(zip->Entries()[1999].Size(), 1999u);  // the archive's own order
    EXPECT_EQ(ReadWhole(*zip, std::string(zip->Entries()[1999].bytes.begin(), zip->Entries()[1999].bytes.begin() + 11)),
              std::string(1999, 'x'));
}

// Offsets of a member's local header and central record in a zip.
struct ZipPlaces {
    size_t local = std::string::npos;
    size_t central = std::string::npos;
};

ZipPlaces PlacesOf(const std::vector<uint8_t>& zip, const std::string& name)
{
    ZipPlaces p;
    for (size_t at = member_test::Find(zip, name); at != std::string::npos; at = member_test::Find(zip, name, at + 1)) {
        if (at >= 30 && std::memcmp(&zip[at - 30], "PK\3\4", 4) == 0)
            p.local = at - 30;
        if (at >= 46 && std::memcmp(&zip[at - 46], "PK\1\2", 4) == 0)
            p.central = at - 46;
    }
    return p;
}

TEST(ZipDrive, AMethodItCannotReadAnEncryptedMemberAndABadCrcAreReadFailuresOfThatMember)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeZip(dir, dir / "files.zip"));
    std::vector<uint8_t> zip = fat_test::ReadBytes(dir / "files.zip");
    const ZipPlaces stored = PlacesOf(zip, "STORED.TXT");
    const ZipPlaces deflated = PlacesOf(zip, "DEFLATED.TXT");
    const ZipPlaces unix = PlacesOf(zip, "UNIX.TXT");
    ASSERT_NE(stored.central, std::string::npos);
    ASSERT_NE(deflated.central, std::string::npos);
    ASSERT_NE(unix.central, std::string::npos);
    platform::Put16(&zip[stored.local + 8], 6);  // imploded
    platform::Put16(&zip[stored.central + 10], 6);
    zip[deflated.local + 14] ^= 1;  // a CRC that does not match
    zip[deflated.central + 16] ^= 1;
    zip[unix.local + 6] |= 1;  // encrypted
    zip[unix.central + 8] |= 1;
    ASSERT_TRUE(fat_test::WriteBytes(dir / "bad.zip", zip));
    auto drive = member_test::DriveFor(dir / "bad.zip");
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(member_test::IndexOf(*drive, "STORED  TXT"), 0);
    EXPECT_EQ(ReadWhole(*drive, "STORED  TXT"), "<read 2>");
    const std::string deflatedRead = ReadWhole(*drive, "DEFLATEDTXT");
    EXPECT_TRUE(deflatedRead.ends_with("<read 2>")) << deflatedRead.size();
    EXPECT_EQ(ReadWhole(*drive, "UNIX    TXT"), "<read 2>");
    EXPECT_EQ(ReadWhole(*drive, "BADDATE TXT"), "x");
}

// A zip of no entries (its end record alone, as Python's zipfile writes it) is an empty
// disk, not one that cannot be read; its end record cut short is no zip at all.
TEST(ZipDrive, AnArchiveOfNoEntriesIsAnEmptyDisk)
{
    TempDir dir;
    ASSERT_TRUE(RunTool("python3 -c \"import zipfile; zipfile.ZipFile('" + dir / "empty.zip" + "', 'w').close()\""));
    ASSERT_EQ(fat_test::ReadBytes(dir / "empty.zip").size(), 22u);
    auto drive = member_test::DriveFor(dir / "empty.zip");
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_TRUE(drive->Entries().empty());
    platform::host::DriveContext context;
    const auto made = platform::host::MakeDriveBackend(dir / "empty.zip", context);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Rescan(), DriveStatus::Ok);
    EXPECT_TRUE(made->Entries().empty());
    const std::vector<uint8_t> whole = fat_test::ReadBytes(dir / "empty.zip");
    ASSERT_TRUE(fat_test::WriteBytes(dir / "cut.zip", std::vector<uint8_t>(whole.begin(), whole.begin() + 20)));
    EXPECT_EQ(member_test::DriveFor(dir / "cut.zip")->Rescan(), DriveStatus::NotReady);
}

TEST(ZipDrive, ATruncatedArchiveOrLyingSizesNeverReadPastTheFile)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeZip(dir, dir / "files.zip"));
    const std::vector<uint8_t> zip = fat_test::ReadBytes(dir / "files.zip");
    // Cut at every 97th byte: a drive that cannot be read, or members that read or fail.
    for (size_t cut = 4; cut < zip.size(); cut += 97) {
        ASSERT_TRUE(fat_test::WriteBytes(dir / "cut.zip", std::vector<uint8_t>(zip.begin(), zip.begin() + cut)));
        auto drive = member_test::DriveFor(dir / "cut.zip");
        if (drive->Rescan() != DriveStatus::Ok)
            continue;
        for (const auto& e : drive->Entries())
            (void)ReadWhole(*drive, std::string(e.bytes.begin(), e.bytes.begin() + 11));
    }
    // A deflated member that claims more bytes than it holds, and one that claims fewer.
    for (uint32_t claimed : {0x7FFFFFFFu, 100u}) {
        std::vector<uint8_t> lying = zip;
        const ZipPlaces deflated = PlacesOf(lying, "DEFLATED.TXT");
        platform::Put32(&lying[deflated.local + 22], claimed);
        platform::Put32(&lying[deflated.central + 24], claimed);
        ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.zip", lying));
        auto drive = member_test::DriveFor(dir / "lying.zip");
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_TRUE(ReadWhole(*drive, "DEFLATEDTXT").ends_with("<read 2>")) << claimed;
    }
}

// jlha's archives of one folder at header levels 0, 1 and 2, -lh0- and -lh5- to -lh7-.
struct LzhFixture {
    TempDir dir;
    std::string big = Numbers(20000);
    bool Make()
    {
        const std::string src = dir / "src";
        std::filesystem::create_directories(src + "/SUB");
        return fat_test::WriteFile(src + "/A.TXT", "tiny\r\n") && fat_test::WriteFile(src + "/BIG.TXT", big) &&
               fat_test::WriteFile(src + "/SUB/IN.TXT", "in") &&
               RunTool("touch -d '1996-07-08 09:10:12' " + Quote(src) + "/* " + Quote(src) + "/SUB/IN.TXT");
    }
    bool Archive(const std::string& name, const std::string& options)
    {
        return RunTool("cd " + Quote(dir / "src") + " && TZ=UTC " + member_test::kJlha + " a" + options + " " + Quote(dir / name) +
                       " A.TXT BIG.TXT SUB/IN.TXT");
    }
};

TEST(LzhDrive, ReadsEveryHeaderLevelAndMethodWithItsStoredWords)
{
    MEMBER_TEST_NEEDS_TOOLS();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    LzhFixture lzh;
    ASSERT_TRUE(lzh.Make());
    const auto d = PackDate(1996, 7, 8);
    const auto t = PackTime(9, 10, 12);
    const std::string expected = Line("A       TXT", 0x20, d, t, 6) +
                                 Line("BIG     TXT", 0x20, d, t, static_cast<uint32_t>(lzh.big.size())) +
                                 Line("SUB        ", 0x10, d, t, 0);
    for (const char* options : {"0", "1", "2", "0o6", "1o7", "2z"}) {
        SCOPED_TRACE(options);
        const std::string name = std::string("a") + options + ".lzh";
        ASSERT_TRUE(lzh.Archive(name, options));
        auto drive = member_test::DriveFor(lzh.dir / name);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listing(*drive), expected);
        EXPECT_EQ(ReadWhole(*drive, "A       TXT"), "tiny\r\n");
        EXPECT_EQ(ReadWhole(*drive, "BIG     TXT"), lzh.big);
    }
}

TEST(LzhDrive, DamagedDataIsAReadFailureAndATruncatedArchiveNeverReadsPastTheFile)
{
    MEMBER_TEST_NEEDS_TOOLS();
    LzhFixture lzh;
    ASSERT_TRUE(lzh.Make());
    ASSERT_TRUE(lzh.Archive("a.lzh", "1"));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(lzh.dir / "a.lzh");
    const size_t big = member_test::Find(bytes, "BIG.TXT");
    ASSERT_NE(big, std::string::npos);
    bytes[big + 200] ^= 0x55;  // inside BIG.TXT's packed data
    ASSERT_TRUE(fat_test::WriteBytes(lzh.dir / "bad.lzh", bytes));
    auto drive = member_test::DriveFor(lzh.dir / "bad.lzh");
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(ReadWhole(*drive, "A       TXT"), "tiny\r\n");
    EXPECT_TRUE(ReadWhole(*drive, "BIG     TXT").ends_with("<read 2>"));
    const std::vector<uint8_t> whole = fat_test::ReadBytes(lzh.dir / "a.lzh");
    for (size_t cut = 24; cut < whole.size(); cut += 61) {
        ASSERT_TRUE(fat_test::WriteBytes(lzh.dir / "cut.lzh", std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
        auto cutDrive = member_test::DriveFor(lzh.dir / "cut.lzh");
        if (cutDrive->Rescan() != DriveStatus::Ok)
            continue;
        for (const auto& e : cutDrive->Entries())
            (void)ReadWhole(*cutDrive, std::string(e.bytes.begin(), e.bytes.begin() + 11));
    }
}

// A member whose stored DOS attribute has 10h is a folder and one with 08h a volume
// label, as on a FAT disk: size 0, never opened, whatever bytes the member holds.
// Hidden and system stay as stored. The same words from a zip and from an LZH archive.
TEST(MemberDrive, StoredDirectoryAndLabelBitsMakeFoldersAndLabels)
{
    MEMBER_TEST_NEEDS_TOOLS();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir dir;
    ASSERT_TRUE(member_test::MakeZipWith(dir, dir / "attr.zip", R"(    add(z, 'PLAIN.TXT', 'plain', (1990, 1, 2, 3, 4, 6), 0x20)
    add(z, 'TOOLS', 'x' * 570, (1990, 1, 2, 3, 4, 6), 0x10)
    add(z, 'MYDISK', '', (1990, 1, 2, 3, 4, 6), 0x28)
    add(z, 'SECRET.SYS', 'sys', (1990, 1, 2, 3, 4, 6), 0x26)
)"));
    const std::string src = dir / "src";
    std::filesystem::create_directories(src);
    ASSERT_TRUE(fat_test::WriteFile(src + "/PLAIN.TXT", "plain") && fat_test::WriteFile(src + "/TOOLS", std::string(570, 'x')) &&
                fat_test::WriteFile(src + "/MYDISK", "") && fat_test::WriteFile(src + "/SECRET.SYS", "sys"));
    ASSERT_TRUE(RunTool("cd " + Quote(src) + " && " + member_test::kJlha + " a0 " + Quote(dir / "attr.lzh") +
                        " PLAIN.TXT TOOLS 'MYDISK' SECRET.SYS"));
    std::vector<uint8_t> lzh = fat_test::ReadBytes(dir / "attr.lzh");
    const auto d = PackDate(1990, 1, 2);
    const auto t = PackTime(3, 4, 6);
    const std::pair<const char*, uint8_t> words[] = {{"PLAIN.TXT", 0x20}, {"TOOLS", 0x10}, {"MYDISK", 0x28}, {"SECRET.SYS", 0x26}};
    for (const auto& [name, attribute] : words)
        ASSERT_TRUE(member_test::PatchLzhHeader(lzh, name, d, t, attribute)) << name;
    ASSERT_TRUE(fat_test::WriteBytes(dir / "attr.lzh", lzh));
    const std::string expected = Line("PLAIN   TXT", 0x20, d, t, 5) + Line("TOOLS      ", 0x10, d, t, 0) +
                                 Line("MYDISK     ", 0x28, d, t, 0) + Line("SECRET  SYS", 0x26, d, t, 3);
    for (const char* name : {"attr.zip", "attr.lzh"}) {
        SCOPED_TRACE(name);
        auto drive = member_test::DriveFor(dir / name);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listing(*drive), expected);
        member_test::Opened o;
        EXPECT_EQ(drive->Open(1, o.file), DriveStatus::Failed);
        EXPECT_EQ(drive->Open(2, o.file), DriveStatus::Failed);
        EXPECT_EQ(ReadWhole(*drive, "SECRET  SYS"), "sys");
    }
}

TEST(PackedDrive, TarAndSevenZipTimesPackedAsForHostFoldersReadOnlyWhereNoWriteBit)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::create_directories(src + "/SUB");
    ASSERT_TRUE(fat_test::WriteFile(src + "/RW.TXT", "read and write\r\n"));
    ASSERT_TRUE(fat_test::WriteFile(src + "/RO.TXT", "read only\r\n"));
    ASSERT_TRUE(fat_test::WriteFile(src + "/SUB/IN.TXT", "in"));
    ASSERT_TRUE(RunTool("chmod 444 " + Quote(src + "/RO.TXT") + " && touch -d '1997-03-04 05:06:07' " + Quote(src) +
                        "/*.TXT " + Quote(src + "/SUB")));
    ASSERT_TRUE(RunTool("cd " + Quote(src) + " && tar -cf " + Quote(dir / "files.tar") +
                        " RW.TXT RO.TXT SUB && tar --format=v7 -cf " + Quote(dir / "files-v7.tar") +
                        " RW.TXT RO.TXT SUB && tar -czf " + Quote(dir / "files.tgz") + " RW.TXT RO.TXT SUB && 7zz a -bd -bso0 " +
                        Quote(dir / "files.7z") + " RW.TXT RO.TXT SUB"));
    const auto d = PackDate(1997, 3, 4);
    const auto t = PackTime(5, 6, 6);
    const std::string rw = Line("RW      TXT", 0x20, d, t, 16);
    const std::string ro = Line("RO      TXT", 0x21, d, t, 11);
    const std::string sub = Line("SUB        ", 0x10, d, t, 0);
    // Each in the archive's own order: tar's as given, 7-Zip's folders first. A tar from
    // before ustar is told by its header's checksum.
    const std::pair<const char*, std::string> archives[] = {
        {"files.tar", rw + ro + sub}, {"files-v7.tar", rw + ro + sub}, {"files.tgz", rw + ro + sub}, {"files.7z", sub + ro + rw}};
    for (const auto& [name, expected] : archives) {
        auto drive = member_test::DriveFor(dir / name);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok) << name;
        EXPECT_EQ(Listing(*drive), expected) << name;
        EXPECT_EQ(ReadWhole(*drive, "RO      TXT"), "read only\r\n");
        EXPECT_EQ(ReadWhole(*drive, "RW      TXT"), "read and write\r\n");
        // Cut anywhere: a disk that cannot be read, or members that read or fail.
        const std::vector<uint8_t> whole = fat_test::ReadBytes(dir / name);
        for (size_t cut = 1; cut < whole.size(); cut += 37) {
            ASSERT_TRUE(fat_test::WriteBytes(dir / "cut", std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
            auto cutDrive = member_test::DriveFor(dir / "cut");
            if (cutDrive->Rescan() != DriveStatus::Ok)
                continue;
            for (const auto& e : cutDrive->Entries()) {
                const std::string read = ReadWhole(*cutDrive, std::string(e.bytes.begin(), e.bytes.begin() + 11));
                EXPECT_LE(read.size(), e.Size() + std::string("<read 2>").size()) << name << " cut at " << cut;
            }
        }
    }
}

}  // namespace
