// Tests of the image drive behind a drive letter: the entries it offers the searches,
// files read through it, writes refused, damage as the critical disk error, and the
// disk changer stepping through a list of images as keys are read.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/host/drives/image/image_drive.h"
#include "tests/platform/host/drives/fat_test_images.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using platform::RecordRead;
using platform::host::DriveBackend;
using platform::host::DriveContext;
using platform::host::DriveStatus;
using platform::host::OpenFile;

std::string NameOf(const platform::DirEntry& e) { return std::string(e.bytes.begin(), e.bytes.begin() + 11); }

std::set<std::string> Names(const DriveBackend& drive)
{
    std::set<std::string> names;
    for (const auto& e : drive.Entries())
        names.insert(NameOf(e));
    return names;
}

int IndexOf(const DriveBackend& drive, const std::string& name11)
{
    const auto entries = drive.Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (NameOf(entries[i]) == name11)
            return static_cast<int>(i);
    ADD_FAILURE() << "no entry " << name11;
    return -1;
}

// The bytes of entry `name11` read to its end, or "<status>" when the open fails.
std::string ReadWhole(DriveBackend& drive, const std::string& name11, OpenFile& file)
{
    const int index = IndexOf(drive, name11);
    if (index < 0)
        return "<none>";
    const DriveStatus opened = drive.Open(static_cast<size_t>(index), file);
    if (opened != DriveStatus::Ok)
        return "<open " + std::to_string(static_cast<int>(opened)) + ">";
    std::string bytes;
    std::array<uint8_t, 128> record{};
    for (;;) {
        const uint64_t before = file.readPosition;
        const RecordRead r = drive.ReadRecord(file, record);
        if (r == RecordRead::EndOfFile)
            return bytes;
        if (r != RecordRead::Full && r != RecordRead::Partial)
            return bytes + "<read " + std::to_string(static_cast<int>(r)) + ">";
        bytes.append(record.begin(), record.begin() + static_cast<long>(file.readPosition - before));
    }
}

TEST(ImageDrive, OffersTheRootsEntriesAndItsFilesReadOnly)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    const std::string text = std::string(300, 'x') + "\r\nend\r\n";
    ASSERT_TRUE(fat_test::AddFile(dir, image, "HELLO.TXT", text));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "IO.SYS", "sys", "1990-01-02 03:04:06", "+h +s"));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "GONE.TXT", "gone"));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "a long name.txt", "long"));
    ASSERT_TRUE(RunTool("mdel -i " + Quote(image) + " ::GONE.TXT"));
    ASSERT_TRUE(RunTool("mmd -i " + Quote(image) + " ::SUB"));
    ASSERT_TRUE(RunTool("mlabel -i " + Quote(image) + " ::LABEL"));

    DriveContext context;
    auto drive = platform::host::MakeDriveBackend(image, context);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Names(*drive), (std::set<std::string>{"HELLO   TXT", "IO      SYS", "ALONGN~1TXT", "SUB        ",
                                                     "LABEL      "}));
    OpenFile file;
    EXPECT_EQ(ReadWhole(*drive, "HELLO   TXT", file), text);
    EXPECT_EQ(file.size, text.size());
    EXPECT_EQ(drive->Close(file), DriveStatus::Ok);
    EXPECT_EQ(ReadWhole(*drive, "SUB        ", file), "<open 1>") << "a directory is no file";
    EXPECT_EQ(ReadWhole(*drive, "LABEL      ", file), "<open 1>") << "nor is the label";

    EXPECT_EQ(drive->Create(platform::DirName{'N', 'E', 'W', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'}, file),
              DriveStatus::WriteProtected);
    EXPECT_EQ(drive->Delete(static_cast<size_t>(IndexOf(*drive, "HELLO   TXT"))), DriveStatus::WriteProtected);
    const uint8_t byte = 'x';
    EXPECT_EQ(drive->Write(file, 0, std::span(&byte, 1)), platform::WriteResult::DiskError);
    EXPECT_EQ(drive->LastError(), EROFS);
    EXPECT_EQ(fat_test::Shell("mdir -b -i " + Quote(image) + " ::HELLO.TXT"), "::/HELLO.TXT\n")
        << "the image is untouched";
}

TEST(DriveFactory, MakesImageDrivesOfImageFilesAndListsAndLeavesDirectoriesAlone)
{
    TempDir dir;
    DriveContext context;
    for (const std::string& folder : {dir.path, dir / "not-there-yet"}) {
        auto drive = platform::host::MakeDriveBackend(folder, context);
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(dynamic_cast<platform::host::ImageDrive*>(drive.get()), nullptr) << folder;
    }
    ASSERT_TRUE(fat_test::WriteFile(dir / "notes.txt", std::string(4096, 'n')));
    for (const std::string& mapping : {dir / "notes.txt", "@" + dir / "missing.lst", "@" + dir / "notes.txt"}) {
        SCOPED_TRACE(mapping);
        auto drive = platform::host::MakeDriveBackend(mapping, context);
        ASSERT_NE(dynamic_cast<platform::host::ImageDrive*>(drive.get()), nullptr);
        EXPECT_EQ(drive->Rescan(), DriveStatus::NotReady);
        EXPECT_TRUE(drive->Entries().empty());
    }
}

TEST(ImageDrive, DamageIsTheCriticalErrorOfTheOperationThatMeetsIt)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "LOOP.TXT", std::string(1500, 'l')));  // clusters 2-4
    ASSERT_TRUE(fat_test::AddFile(dir, image, "GOOD.TXT", "good"));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    const fat_test::Layout layout = fat_test::ReadLayout(bytes);
    fat_test::SetFat12(bytes, layout.fat, 4, 3);
    ASSERT_TRUE(fat_test::WriteBytes(image, bytes));

    DriveContext context;
    auto drive = platform::host::MakeDriveBackend(image, context);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok) << "the directory itself is sound";
    OpenFile file;
    EXPECT_EQ(ReadWhole(*drive, "GOOD    TXT", file), "good");
    EXPECT_EQ(ReadWhole(*drive, "LOOP    TXT", file), "<open 2>");
    EXPECT_EQ(drive->LastError(), EIO);

    platform::Put16(&bytes[11], 0);  // bytes per sector 0
    bytes[512] = 0;                  // and no media byte for a DOS 1.x layout to stand in
    ASSERT_TRUE(fat_test::WriteBytes(dir / "bad.img", bytes));
    auto bad = platform::host::MakeDriveBackend(dir / "bad.img", context);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->Rescan(), DriveStatus::NotReady);
    // The facts a cataloguing tool reads say why, in the words of the drive's line; a
    // disk that reads has no reason.
    EXPECT_EQ(bad->Facts().reason, "no FAT boot sector and no partition (the first FAT byte is 00h)");
    EXPECT_EQ(drive->Facts().reason, "");
}

TEST(ImageDrive, AChangerTakesImageAfterImageAsKeysAreRead)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::filesystem::create_directory(dir / "disks");
    for (const char* name : {"one", "two", "three"}) {
        const std::string image = dir / ("disks/" + std::string(name) + ".img");
        ASSERT_TRUE(fat_test::MakeImage(image, 12, 360));
        ASSERT_TRUE(fat_test::AddFile(dir, image, std::string(name) + ".TXT", name));
    }
    ASSERT_TRUE(fat_test::WriteFile(dir / "disks/set.lst", "# three disks and a lost one\none.img\n\ntwo.img\n"
                                                           "lost.img\r\n" + dir / "disks/three.img" + "\n"));
    uint64_t keys = 0;
    DriveContext context;
    context.keysRead = &keys;
    auto drive = platform::host::MakeDriveBackend("@" + dir / "disks/set.lst", context);
    ASSERT_NE(drive, nullptr);

    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Names(*drive), std::set<std::string>{"ONE     TXT"});
    OpenFile first;
    ASSERT_EQ(drive->Open(0, first), DriveStatus::Ok);
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Names(*drive), std::set<std::string>{"ONE     TXT"}) << "no key, no change";

    ++keys;
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Names(*drive), std::set<std::string>{"TWO     TXT"});
    std::array<uint8_t, 128> record{};
    EXPECT_EQ(drive->ReadRecord(first, record), RecordRead::DiskError) << "a file of the disk taken out";

    ++keys;
    EXPECT_EQ(drive->Rescan(), DriveStatus::NotReady) << "a listed image that is missing";
    EXPECT_EQ(drive->Rescan(), DriveStatus::NotReady) << "still the same disk";
    ++keys;
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(Names(*drive), std::set<std::string>{"THREE   TXT"});
    ++keys;
    EXPECT_EQ(drive->Rescan(), DriveStatus::NotReady) << "after the last image the drive is empty";
    EXPECT_EQ(drive->LastError(), ENOMEDIUM);
    ++keys;
    EXPECT_EQ(drive->Rescan(), DriveStatus::NotReady);
}

}  // namespace
