// Tests of the walk into a host folder drive's subfolders: entries with the aliases of
// the root's rule, files read there, a file created there, and links: one that stays
// inside the drive's folder is followed, one that leads out (absolute, or climbing by
// "..") is no folder of the drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/drives/drive_backend.h"
#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using member_test::Listed;
using member_test::Name11;
using member_test::ReadWhole;
using fat_test::TempDir;
using platform::DirName;
using platform::host::DriveStatus;
using platform::host::OpenFile;

TEST(HostDirectoryWalk, EntersSubfoldersAndFollowsOnlyTheLinksThatStayInside)
{
    TempDir dir;
    namespace fs = std::filesystem;
    const std::string drive = dir / "drive";
    fs::create_directories(drive + "/sub/Long folder name/deep");
    fs::create_directories(dir / "outside");
    ASSERT_TRUE(fat_test::WriteFile(drive + "/sub/b.txt", "sub\n"));
    ASSERT_TRUE(fat_test::WriteFile(drive + "/sub/Long folder name/deep/c.txt", "deep\n"));
    ASSERT_TRUE(fat_test::WriteFile(dir / "outside/secret.txt", "out\n"));
    fs::create_directory_symlink("sub/Long folder name", drive + "/inside");
    fs::create_directory_symlink(dir / "outside", drive + "/absolute");
    fs::create_directory_symlink("../../outside", drive + "/sub/climbs");

    auto backend = platform::host::MakeDriveBackend(drive, platform::host::DriveContext{});
    ASSERT_EQ(backend->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Listed(*backend), (std::vector<std::string>{"ABSOLUTE   /", "INSIDE     /", "SUB        /"}));
    const DirName sub = Name11("SUB        ");
    ASSERT_EQ(backend->EnterFolder(std::span(&sub, 1)), DriveStatus::Ok);
    EXPECT_EQ(Listed(*backend), (std::vector<std::string>{"B       TXT", "CLIMBS     /", "LONGFO~1   /"}));
    const DirName toDeep[] = {sub, Name11("LONGFO~1   "), Name11("DEEP       ")};
    ASSERT_EQ(backend->EnterFolder(toDeep), DriveStatus::Ok);
    ASSERT_EQ(backend->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Listed(*backend), (std::vector<std::string>{"C       TXT"}));
    EXPECT_EQ(ReadWhole(*backend, "C       TXT"), "deep\n");
    // A file created in the folder entered lies there, and its path says so.
    OpenFile made;
    std::vector<uint8_t> buffer(4096);
    made.buffer = buffer;
    ASSERT_EQ(backend->Create(Name11("NEW     TXT"), made), DriveStatus::Ok);
    ASSERT_EQ(backend->Close(made), DriveStatus::Ok);
    EXPECT_TRUE(fs::exists(drive + "/sub/Long folder name/deep/NEW.TXT"));
    EXPECT_EQ(backend->FilePath("NEW.TXT"), drive + "/sub/Long folder name/deep/NEW.TXT");

    const DirName viaInside[] = {Name11("INSIDE     "), Name11("DEEP       ")};
    ASSERT_EQ(backend->EnterFolder(viaInside), DriveStatus::Ok);
    EXPECT_EQ(Listed(*backend), (std::vector<std::string>{"C       TXT", "NEW     TXT"}));
    struct Out {
        std::vector<DirName> path;
        const char* what;
    };
    const Out outs[] = {
        {{Name11("ABSOLUTE   ")}, "an absolute link"},
        {{sub, Name11("CLIMBS     ")}, "a link that climbs out"},
        {{sub, Name11("B       TXT")}, "a file"},
        {{Name11("NONE       ")}, "no such folder"},
    };
    for (const Out& out : outs) {
        SCOPED_TRACE(out.what);
        EXPECT_EQ(backend->EnterFolder(out.path), DriveStatus::Failed);
        // Back at the drive's own folder.
        ASSERT_EQ(backend->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listed(*backend).size(), 3u);
    }
}

}  // namespace
