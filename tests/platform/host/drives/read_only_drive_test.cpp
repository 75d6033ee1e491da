// The read-only drives refuse every change alike: an image drive and a member drive each
// answer create and delete as a write-protected disk and a write or a size change as a
// disk error, each leaving EROFS as the last error, and the file behind the drive keeps
// its bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/host/drives/image/image_drive.h"
#include "platform/host/drives/members/member_drive.h"
#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using platform::WriteResult;
using platform::host::DriveBackend;
using platform::host::DriveStatus;
using platform::host::OpenFile;

// One change asked of a drive with HELLO.TXT open as `file` at `index`: true when it
// was refused with the answer a write-protected disk gives.
struct Change {
    const char* name;
    std::function<bool(DriveBackend&, OpenFile&, size_t)> refused;
};

constexpr uint8_t kByte = 'x';

const Change kChanges[] = {
    {"create",
     [](DriveBackend& drive, OpenFile& file, size_t) {
         return drive.Create(platform::DirName{'N', 'E', 'W', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'}, file) ==
                DriveStatus::WriteProtected;
     }},
    {"write",
     [](DriveBackend& drive, OpenFile& file, size_t) {
         return drive.Write(file, 0, std::span(&kByte, 1)) == WriteResult::DiskError;
     }},
    {"set size",
     [](DriveBackend& drive, OpenFile& file, size_t) { return drive.SetSize(file, 0) == WriteResult::DiskError; }},
    {"delete", [](DriveBackend& drive, OpenFile&, size_t index) { return drive.Delete(index) == DriveStatus::WriteProtected; }},
};

// One read-only drive kind: its file made by an independent writer with HELLO.TXT in
// it, and whether the factory's drive for it is of that kind.
struct Kind {
    const char* name;
    std::function<bool(const fat_test::TempDir&, const std::string&)> make;
    std::function<bool(const DriveBackend&)> isKind;
};

TEST(ReadOnlyDrive, AnImageDriveAndAMemberDriveRefuseEveryChangeAlike)
{
    FAT_TEST_NEEDS_TOOLS();
    MEMBER_TEST_NEEDS_TOOLS();
    const Kind kinds[] = {
        {"image",
         [](const fat_test::TempDir& dir, const std::string& path) {
             return fat_test::MakeImage(path, 12, 360) && fat_test::AddFile(dir, path, "HELLO.TXT", "hello\r\n");
         },
         [](const DriveBackend& d) { return dynamic_cast<const platform::host::ImageDrive*>(&d) != nullptr; }},
        {"zip members",
         [](const fat_test::TempDir& dir, const std::string& path) {
             return member_test::MakeZipWith(dir, path,
                                             "    add(z, 'HELLO.TXT', 'hello\\r\\n', (1990, 1, 2, 3, 4, 6), 0x20)\n");
         },
         [](const DriveBackend& d) { return dynamic_cast<const platform::host::MemberDrive*>(&d) != nullptr; }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fat_test::TempDir dir;
        const std::string path = dir / "drive.file";
        ASSERT_TRUE(kind.make(dir, path));
        const std::vector<uint8_t> before = fat_test::ReadBytes(path);
        auto drive = member_test::DriveFor(path);
        ASSERT_NE(drive, nullptr);
        ASSERT_TRUE(kind.isKind(*drive));
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        const std::string listing = member_test::Listing(*drive);
        const int index = member_test::IndexOf(*drive, "HELLO   TXT");
        ASSERT_GE(index, 0);
        for (const Change& change : kChanges) {
            SCOPED_TRACE(change.name);
            member_test::Opened opened;
            ASSERT_EQ(drive->Open(static_cast<size_t>(index), opened.file), DriveStatus::Ok);
            // An open of no entry leaves another error first, so EROFS is the change's own.
            ASSERT_EQ(drive->Open(drive->Entries().size(), opened.file), DriveStatus::Failed);
            ASSERT_EQ(drive->LastError(), ENOENT);
            EXPECT_TRUE(change.refused(*drive, opened.file, static_cast<size_t>(index)));
            EXPECT_EQ(drive->LastError(), EROFS);
            EXPECT_EQ(drive->Close(opened.file), DriveStatus::Ok);
        }
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(member_test::Listing(*drive), listing);
        EXPECT_EQ(member_test::ReadWhole(*drive, "HELLO   TXT"), "hello\r\n");
        EXPECT_EQ(fat_test::ReadBytes(path), before) << "the file behind the drive is untouched";
    }
}

}  // namespace
