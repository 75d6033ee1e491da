// Tests of what a catalogue of whole disks asks of an image drive beyond the DOS
// programs' root: the walk into subdirectories (images made by mkfs.fat, mmd and mcopy),
// files read there, a looping chain that ends bounded, the disk's facts against minfo,
// mdir and fsck.fat, and the whole image's bytes against the image and gzip -dc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/host/drives/drive_factory.h"
#include "platform/host/drives/image/image_drive.h"
#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using member_test::Listed;
using member_test::Name11;
using member_test::ReadWhole;
using fat_test::Quote;
using fat_test::RunTool;
using fat_test::Shell;
using fat_test::TempDir;
using platform::DirName;
using platform::RecordRead;
using platform::host::DriveBackend;
using platform::host::DriveContext;
using platform::host::DriveStatus;
using platform::host::OpenFile;

std::unique_ptr<DriveBackend> DiskDrive(const std::string& path)
{
    return platform::host::MakeDiskDrive(platform::host::DiskRef(path), DriveContext{});
}

// Folders three deep on a FAT12 floppy and a FAT16 disk, a long name in the deepest.
bool MakeTree(const TempDir& dir, const std::string& image, int fatBits, int kib)
{
    const std::string i = " -i " + Quote(image) + " ";
    return fat_test::MakeImage(image, fatBits, kib) && fat_test::WriteFile(dir / "a.txt", "in the root\n") &&
           fat_test::WriteFile(dir / "b.txt", "one folder down\n") &&
           fat_test::WriteFile(dir / "Long name file.txt", std::string(3000, 'x') + "\n") &&
           RunTool("mmd" + i + "::SUB ::SUB/DEEP ::SUB/DEEP/DEEPER ::OTHER") &&
           RunTool("mcopy" + i + Quote(dir / "a.txt") + " ::") &&
           RunTool("mcopy" + i + Quote(dir / "b.txt") + " ::SUB") &&
           RunTool("mcopy" + i + Quote(dir / "Long name file.txt") + " " + Quote(dir / "a.txt") + " ::SUB/DEEP");
}

TEST(ImageDriveWalk, EntersSubdirectoriesThroughTheirChainsAndReadsTheirFiles)
{
    FAT_TEST_NEEDS_TOOLS();
    for (const auto& [bits, kib] : {std::pair{12, 1440}, std::pair{16, 16384}}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        const std::string image = dir / "tree.img";
        ASSERT_TRUE(MakeTree(dir, image, bits, kib));
        // mtools' own alias for the long name.
        const std::string listing = Shell("mdir -i " + Quote(image) + " ::SUB/DEEP");
        ASSERT_NE(listing.find("LONGNA~1 TXT"), std::string::npos) << listing;

        auto drive = DiskDrive(image);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"A       TXT", "OTHER      /", "SUB        /"}));
        const DirName sub = Name11("SUB        ");
        const DirName deep[] = {sub, Name11("DEEP       ")};
        ASSERT_EQ(drive->EnterFolder(deep), DriveStatus::Ok);
        // "." and ".." are entries of a FAT folder as DOS lists them.
        const std::vector<std::string> deepNames = {".          /", "..         /", "A       TXT", "DEEPER     /",
                                                    "LONGNA~1TXT"};
        EXPECT_EQ(Listed(*drive), deepNames);
        // A Rescan lists the folder entered; its files read as the root's do.
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), deepNames);
        EXPECT_EQ(ReadWhole(*drive, "LONGNA~1TXT"), std::string(3000, 'x') + "\n");
        EXPECT_EQ(ReadWhole(*drive, "A       TXT"), "in the root\n");
        ASSERT_EQ(drive->EnterFolder(std::span(deep, 1)), DriveStatus::Ok);
        EXPECT_EQ(ReadWhole(*drive, "B       TXT"), "one folder down\n");
        // ".." of a folder of the root is the root.
        const DirName up[] = {sub, Name11("..         ")};
        ASSERT_EQ(drive->EnterFolder(up), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"A       TXT", "OTHER      /", "SUB        /"}));

        struct Miss {
            std::vector<DirName> path;
            const char* what;
        };
        const Miss misses[] = {
            {{Name11("NONE       ")}, "no such folder"},
            {{Name11("A       TXT")}, "a file"},
            {{sub, Name11("B       TXT")}, "a file below"},
        };
        for (const Miss& miss : misses) {
            SCOPED_TRACE(miss.what);
            EXPECT_EQ(drive->EnterFolder(miss.path), DriveStatus::Failed);
        }
        // The root again, by an empty path and after a miss alike.
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive).size(), 3u);
        ASSERT_EQ(drive->EnterFolder({}), DriveStatus::Ok);
        EXPECT_EQ(Listed(*drive).size(), 3u);
    }
}

// A folder whose chain runs into itself, and a folder that holds itself under another
// name: the walk into the first ends Damaged, and a path down the second ends at the
// depth bound, never a walk without end.
TEST(ImageDriveWalk, AFolderChainThatLoopsOrATreeThatLoopsEndsBounded)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "loop.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 360) && RunTool("mmd -i " + Quote(image) + " ::LOOP ::SELF") &&
                fat_test::AddFile(dir, image, "LOOP/IN.TXT", "inside\n"));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    const fat_test::Layout layout = fat_test::ReadLayout(bytes);
    const uint64_t loop = fat_test::FindEntry(bytes, layout.root, "LOOP       ");
    const uint16_t loopCluster = platform::Get16(&bytes[loop + 26]);
    fat_test::SetFat12(bytes, layout.fat, loopCluster, loopCluster);  // the chain points at itself
    // SELF's second slot ("..") made a folder named AGAIN that is SELF again.
    const uint64_t self = fat_test::FindEntry(bytes, layout.root, "SELF       ");
    const uint16_t selfCluster = platform::Get16(&bytes[self + 26]);
    const uint64_t again = layout.data + uint64_t{selfCluster - 2u} * layout.clusterBytes + 64;
    std::memcpy(&bytes[again], "AGAIN      ", 11);
    bytes[again + 11] = platform::kAttrDirectory;
    platform::Put16(&bytes[again + 26], selfCluster);
    ASSERT_TRUE(fat_test::WriteBytes(image, bytes));

    auto drive = DiskDrive(image);
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    const DirName looping[] = {Name11("LOOP       ")};
    EXPECT_EQ(drive->EnterFolder(looping), DriveStatus::NotReady);
    EXPECT_EQ(drive->LastError(), EIO);
    // The root is still the disk's.
    ASSERT_EQ(drive->EnterFolder({}), DriveStatus::Ok);
    EXPECT_EQ(Listed(*drive), (std::vector<std::string>{"LOOP       /", "SELF       /"}));

    std::vector<DirName> path = {Name11("SELF       ")};
    while (path.size() < platform::host::kMaxFolderDepth)
        path.push_back(Name11("AGAIN      "));
    EXPECT_EQ(drive->EnterFolder(path), DriveStatus::Ok);
    path.push_back(Name11("AGAIN      "));
    EXPECT_EQ(drive->EnterFolder(path), DriveStatus::Failed);
    EXPECT_EQ(drive->LastError(), ENAMETOOLONG);
}

// The numbers minfo, mdir and fsck.fat print for the same image.
std::map<std::string, uint64_t> ToolFacts(const std::string& image)
{
    std::map<std::string, uint64_t> facts;
    const std::string minfo = Shell("minfo -i " + Quote(image) + " ::");
    const auto field = [&](const std::string& key, int base) -> uint64_t {
        const size_t at = minfo.find("\n" + key + ": ");
        return at == std::string::npos ? 0 : std::stoull(minfo.substr(at + key.size() + 3), nullptr, base);
    };
    facts["media"] = field("media descriptor byte", 16);
    facts["serial"] = field("serial number", 16);
    facts["sectors"] = field("sectors per track", 10);
    facts["heads"] = field("heads", 10);
    facts["cylinders"] = field("cylinders", 10);
    facts["sector size"] = field("sector size", 10);
    std::string mdir = Shell("mdir -i " + Quote(image) + " ::");
    const size_t free = mdir.rfind(" bytes free");
    mdir = mdir.substr(0, free);
    mdir = mdir.substr(mdir.rfind('\n') + 1);
    mdir.erase(std::remove(mdir.begin(), mdir.end(), ' '), mdir.end());
    facts["free"] = std::stoull(mdir);
    const std::string fsck = Shell("fsck.fat -n -v " + Quote(image));
    const size_t clusters = fsck.find(" data clusters (");
    facts["total"] = clusters == std::string::npos ? 0 : std::stoull(fsck.substr(clusters + 16));
    return facts;
}

TEST(ImageDriveFacts, AreWhatMinfoMdirAndFsckSayOfTheImage)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    struct Case {
        int bits;
        int kib;
        const char* extra;
        const char* format;
    };
    const Case cases[] = {
        {12, 360, "-i 0BAD1DEA", "FAT12 image"},
        {12, 1440, "-i 00C0FFEE", "FAT12 image"},
        {16, 32768, "-i 7E57AB1E", "FAT16 image"},
        {32, 65536, "-i 12345678 -s 1", "FAT32 image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kib);
        const std::string image = dir / ("facts" + std::to_string(c.kib) + ".img");
        ASSERT_TRUE(MakeTree(dir, image, c.bits, c.kib));
        auto drive = DiskDrive(image);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        const platform::host::DiskFacts facts = drive->Facts();
        std::map<std::string, uint64_t> tools = ToolFacts(image);
        EXPECT_EQ(facts.format, c.format);
        EXPECT_TRUE(facts.reason.empty());
        EXPECT_EQ(facts.media, tools["media"]);
        EXPECT_TRUE(facts.hasSerial);
        EXPECT_EQ(facts.serial, tools["serial"]);
        EXPECT_EQ(facts.sectorsPerTrack, tools["sectors"]);
        EXPECT_EQ(facts.heads, tools["heads"]);
        EXPECT_EQ(facts.cylinders, tools["cylinders"]);
        EXPECT_EQ(facts.bytesPerSector, tools["sector size"]);
        EXPECT_EQ(facts.totalBytes, tools["total"]);
        EXPECT_EQ(facts.freeBytes, tools["free"]);
        EXPECT_GT(facts.freeBytes, 0u);
        EXPECT_LT(facts.freeBytes, facts.totalBytes);
    }
    // A compressed image says so; a disk that cannot be read says why.
    ASSERT_TRUE(RunTool("gzip -k " + Quote(dir / "facts360.img")));
    auto gz = DiskDrive(dir / "facts360.img.gz");
    ASSERT_EQ(gz->Rescan(), DriveStatus::Ok);
    EXPECT_EQ(gz->Facts().format, "FAT12 image, gzip");
    std::vector<uint8_t> bytes = fat_test::ReadBytes(dir / "facts360.img.gz");
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(fat_test::WriteBytes(dir / "cut.img.gz", bytes));
    auto cut = DiskDrive(dir / "cut.img.gz");
    EXPECT_NE(cut->Rescan(), DriveStatus::Ok);
    EXPECT_TRUE(cut->Facts().format.empty());
    EXPECT_FALSE(cut->Facts().reason.empty());
}

std::vector<uint8_t> WholeImage(DriveBackend& drive, bool& ok)
{
    std::vector<uint8_t> bytes;
    ok = drive.ReadImage([&](std::span<const uint8_t> piece) {
        EXPECT_LE(piece.size(), 64u * 1024);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    return bytes;
}

TEST(ImageDriveReadImage, HandsTheDecodedImageInOrder)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "whole.img";
    ASSERT_TRUE(MakeTree(dir, image, 16, 16384));
    ASSERT_TRUE(RunTool("xz -k -T1 " + Quote(image) + " && gzip -c " + Quote(image) + " > " +
                        Quote(dir / "whole.gz")));
    RunTool("gzip -dc " + Quote(dir / "whole.gz") + " > " + Quote(dir / "unzipped.img"));
    // The archival formats as rebuilt into sectors: a floppy's raw bytes.
    const std::string floppy = dir / "floppy.img";
    ASSERT_TRUE(MakeTree(dir, floppy, 12, 360));
    for (const char* type : {"imd", "tele"})
        RunTool("dsktrans -itype raw -otype " + std::string(type) + " " + Quote(floppy) + " " +
                Quote(floppy + "." + type) + " > /dev/null 2>&1");
    struct Case {
        std::string mapping;
        std::string expected;  // the file of the bytes expected
    };
    const Case cases[] = {
        {image, image},
        {dir / "whole.gz", dir / "unzipped.img"},
        {image + ".xz", image},
        {floppy + ".imd", floppy},
        {floppy + ".tele", floppy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapping);
        auto drive = DiskDrive(c.mapping);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        bool ok = false;
        const std::vector<uint8_t> bytes = WholeImage(*drive, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(bytes == fat_test::ReadBytes(c.expected)) << bytes.size();
    }
    // An image whose volume is no FAT volume is still hashed whole, and a drive not used
    // before reads its disk first.
    std::string noise;
    for (int i = 0; i < 368640; ++i)
        noise += static_cast<char>((i * 7 + i / 512) & 0xFF);
    ASSERT_TRUE(fat_test::WriteFile(dir / "noise.img", noise));
    auto unread = DiskDrive(dir / "noise.img");
    bool ok = false;
    const std::vector<uint8_t> noiseBytes = WholeImage(*unread, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(std::string(noiseBytes.begin(), noiseBytes.end()) == noise);
    EXPECT_NE(unread->Rescan(), DriveStatus::Ok);
    // A sink that asks to stop ends the read; a drive of files has no image.
    auto drive = DiskDrive(image);
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    int pieces = 0;
    EXPECT_FALSE(drive->ReadImage([&](std::span<const uint8_t>) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2);
    std::filesystem::create_directory(dir / "folder");
    auto folder = platform::host::MakeDriveBackend(dir / "folder", DriveContext{});
    ASSERT_EQ(folder->Rescan(), DriveStatus::Ok);
    EXPECT_FALSE(folder->ReadImage([](std::span<const uint8_t>) { return true; }));
}

}  // namespace
