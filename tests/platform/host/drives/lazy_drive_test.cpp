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
