// The drive made at its first use: nothing of the mapping is opened before, and a
// making that a held signal cut short is dropped, so the next use lists the archive
// whole instead of taking what the stopped listing found (here, no archive at all: a
// compressed tar that could not be looked into is no tar).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/host/drives/lazy_drive.h"
#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/support/held_interrupt.h"

namespace {

using platform::host::DriveContext;
using platform::host::DriveStatus;
using platform::host::LazyDrive;

TEST(LazyDrive, AMakingCutShortByAHeldSignalKeepsNothingAndTheNextUseListsTheArchive)
{
    fat_test::TempDir dir;
    ASSERT_TRUE(fat_test::RunTool("cd " + fat_test::Quote(dir.path) +
                                  " && printf 'one' > ONE.TXT && printf 'two' > TWO.TXT && tar -czf files.tgz ONE.TXT TWO.TXT"));
    LazyDrive drive(dir / "files.tgz", DriveContext{});
    EXPECT_FALSE(drive.Made());
    EXPECT_TRUE(drive.Entries().empty());
    {
        const testing_support::HeldInterrupt held;
        EXPECT_EQ(drive.Rescan(), DriveStatus::NotReady);
        EXPECT_FALSE(drive.Made());
    }
    ASSERT_EQ(drive.Rescan(), DriveStatus::Ok);
    EXPECT_TRUE(drive.Made());
    EXPECT_EQ(drive.Entries().size(), 2u);
}

// The mapping is not even opened before the first use: a file that appears only then
// is the drive's.
TEST(LazyDrive, TheMappingIsToldAtTheFirstUseNotWhenTheDriveIsMapped)
{
    fat_test::TempDir dir;
    LazyDrive drive(dir / "later.tgz", DriveContext{});
    ASSERT_TRUE(fat_test::RunTool("cd " + fat_test::Quote(dir.path) +
                                  " && printf 'one' > ONE.TXT && tar -czf later.tgz ONE.TXT && rm ONE.TXT"));
    ASSERT_EQ(drive.Rescan(), DriveStatus::Ok);
    ASSERT_EQ(drive.Entries().size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(drive.Entries()[0].bytes.data()), 11), "ONE     TXT");
}

}  // namespace

namespace {

// The walk, the facts and the whole image reach the real drive: an EnterFolder or a
// ReadImage is a first use that makes it, Facts before any use knows nothing.
TEST(LazyDrive, ForwardsTheWalkTheFactsAndTheImage)
{
    FAT_TEST_NEEDS_TOOLS();
    fat_test::TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 360) && fat_test::RunTool("mmd -i " + fat_test::Quote(image) + " ::SUB") &&
                fat_test::AddFile(dir, image, "SUB/IN.TXT", "in\n"));
    LazyDrive walked(image, DriveContext{});
    EXPECT_TRUE(walked.Facts().format.empty());
    const platform::DirName sub = {'S', 'U', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    ASSERT_EQ(walked.EnterFolder(std::span(&sub, 1)), DriveStatus::Ok);
    EXPECT_TRUE(walked.Made());
    ASSERT_EQ(walked.Entries().size(), 3u);  // ".", ".." and IN.TXT
    EXPECT_EQ(walked.Facts().format, "FAT12 image");
    EXPECT_EQ(walked.Facts().media, 0xFD);

    LazyDrive whole(image, DriveContext{});
    uint64_t bytes = 0;
    EXPECT_TRUE(whole.ReadImage([&](std::span<const uint8_t> piece) {
        bytes += piece.size();
        return true;
    }));
    EXPECT_EQ(bytes, 368640u);
}

}  // namespace
