// Tests of the walk below the top level of an archive of files and a CD-ROM image: the
// same folder tree archived by zip (with and without folder entries, and with DOS's '\'
// between its parts), 7zz, tar, jlha and genisoimage; each folder's entries with their
// short names, files read there, misses, and the facts of the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/drives/drive_backend.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using member_test::Listed;
using member_test::Name11;
using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using member_test::ReadWhole;
using platform::DirName;
using platform::host::DriveStatus;

// A.TXT; SUB/B.TXT; SUB/DEEP/C.TXT and a long name; SUB/DEEP/DEEPER/D.TXT in `folder`.
bool MakeTree(const TempDir& dir, const std::string& folder, const std::string& longName)
{
    const std::string src = dir / folder;
    std::filesystem::create_directories(src + "/SUB/DEEP/DEEPER");
    return fat_test::WriteFile(src + "/A.TXT", "top\n") && fat_test::WriteFile(src + "/SUB/B.TXT", "sub\n") &&
           fat_test::WriteFile(src + "/SUB/DEEP/C.TXT", std::string(5000, 'c')) &&
           fat_test::WriteFile(src + "/SUB/DEEP/" + longName, "long\n") &&
           fat_test::WriteFile(src + "/SUB/DEEP/DEEPER/D.TXT", "deeper\n");
}

// The same tree's bytes with "SUB/DEEP/" written "SUB\DEEP\" (the same length, so the
// zip's offsets hold; its CRCs cover only the data).
bool WithBackslashes(const std::string& from, const std::string& to)
{
    std::vector<uint8_t> bytes = fat_test::ReadBytes(from);
    const std::string slash = "SUB/DEEP/";
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), slash.begin(), slash.end())) != bytes.end();) {
        at[3] = '\\';
        at[8] = '\\';
    }
    return fat_test::WriteBytes(to, bytes);
}

TEST(MemberDriveWalk, EveryArchiveAndACdImageAreWalkedBelowTheTopLevel)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeTree(dir, "src", "Long name file.txt"));
    // liblhasa gives an all-capital name of a DOS archiver's header in small letters, and
    // a name with small letters as it is: a tree of capitals keeps one case throughout.
    ASSERT_TRUE(MakeTree(dir, "upper", "LONG NAME FILE.TXT"));
    const std::string in = "cd " + Quote(dir / "src") + " && ";
    const std::string files = "A.TXT SUB/B.TXT SUB/DEEP/C.TXT 'SUB/DEEP/Long name file.txt' SUB/DEEP/DEEPER/D.TXT";
    ASSERT_TRUE(RunTool(in + "zip -q -r ../folders.zip A.TXT SUB"));
    ASSERT_TRUE(RunTool(in + "zip -q -D ../implied.zip " + files));
    ASSERT_TRUE(WithBackslashes(dir / "implied.zip", dir / "dos.zip"));
    ASSERT_TRUE(RunTool(in + "7zz a -bd -bso0 ../tree.7z A.TXT SUB"));
    ASSERT_TRUE(RunTool(in + "tar cf ../tree.tar A.TXT SUB && tar czf ../tree.tgz " + files));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "upper") + " && " + member_test::kJlha + " a ../tree.lzh A.TXT SUB/B.TXT " +
                        "SUB/DEEP/C.TXT 'SUB/DEEP/LONG NAME FILE.TXT' SUB/DEEP/DEEPER/D.TXT > /dev/null"));
    ASSERT_TRUE(RunTool("genisoimage -quiet -o " + Quote(dir / "tree.iso") + " " + Quote(dir / "src")));

    struct Case {
        const char* file;
        const char* format;
        const char* longName;  // the long name's entry in SUB/DEEP
    };
    const Case cases[] = {
        {"folders.zip", "zip", "LONGNA~1TXT"}, {"implied.zip", "zip", "LONGNA~1TXT"},
        {"dos.zip", "zip", "LONGNA~1TXT"},     {"tree.7z", "7z", "LONGNA~1TXT"},
        {"tree.tar", "tar", "LONGNA~1TXT"},    {"tree.tgz", "tar, gzip", "LONGNA~1TXT"},
        {"tree.lzh", "LZH", "LONGNA~1TXT"},    {"tree.iso", "CD-ROM image", "LONG_NAMTXT"},
    };
    const DirName sub = Name11("SUB        ");
    const DirName deep = Name11("DEEP       ");
    const DirName deeper = Name11("DEEPER     ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto drive = member_test::DriveFor(dir / c.file);
        ASSERT_NE(drive, nullptr);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"A       TXT", "SUB        /"}));
        EXPECT_EQ(drive->Facts().format, c.format);
        EXPECT_EQ(drive->Facts().totalBytes, 4u);

        const DirName toDeep[] = {sub, deep};
        ASSERT_EQ(drive->EnterFolder(toDeep), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"C       TXT", "DEEPER     /", std::string(c.longName)}));
        EXPECT_EQ(drive->Facts().totalBytes, 5005u);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive).size(), 3u);
        EXPECT_EQ(ReadWhole(*drive, "C       TXT"), std::string(5000, 'c'));
        EXPECT_EQ(ReadWhole(*drive, c.longName), "long\n");

        const DirName toDeeper[] = {sub, deep, deeper};
        ASSERT_EQ(drive->EnterFolder(toDeeper), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"D       TXT"}));
        EXPECT_EQ(ReadWhole(*drive, "D       TXT"), "deeper\n");
        ASSERT_EQ(drive->EnterFolder(std::span(toDeep, 1)), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"B       TXT", "DEEP       /"}));
        EXPECT_EQ(ReadWhole(*drive, "B       TXT"), "sub\n");

        const DirName intoFile[] = {sub, Name11("B       TXT")};
        const DirName missing[] = {Name11("NONE       ")};
        EXPECT_EQ(drive->EnterFolder(intoFile), DriveStatus::Failed);
        EXPECT_EQ(drive->EnterFolder(missing), DriveStatus::Failed);
        // A miss leaves the top level, which a Rescan lists.
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"A       TXT", "SUB        /"}));
        const std::vector<DirName> tooDeep(platform::host::kMaxFolderDepth + 1, sub);
        EXPECT_EQ(drive->EnterFolder(tooDeep), DriveStatus::Failed);
        EXPECT_EQ(drive->LastError(), ENAMETOOLONG);
    }
}

}  // namespace
