// The image drive through the file services of a host machine: what ordinary and
// extended searches find on an image, the raw entries they report, files opened and
// read by their blocks, and every change of the disk or damage as the critical error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"
#include "tests/platform/host/drives/fat_test_images.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using namespace platform;

// A host machine whose drive A: is `driveA`, keys from `keys`, errors to a side file.
struct Machine {
    Machine(const std::string& driveA, const std::string& keys = "")
    {
        fat_test::WriteFile(side / "keys", keys);
        fat_test::WriteFile(side / "stderr", "");
        host::HostSettings settings;
        settings.makePrinter = host::HostPrinter::Make;
        settings.drives[0] = driveA;
        settings.drives[2] = side.path;
        settings.printer = side / "printer";
        settings.inFd = ::open((side / "keys").c_str(), O_RDONLY);
        settings.outFd = ::open("/dev/null", O_WRONLY);
        settings.errorFd = ::open((side / "stderr").c_str(), O_WRONLY | O_TRUNC);
        fds = {settings.inFd, settings.outFd, settings.errorFd};
        machine = std::make_unique<host::HostMachine>(settings, CommandTail{});
        Services os = machine->Services();
        os.files.SetTransferAddress(transfer);
        os.events.CatchDiskErrors();
    }
    ~Machine()
    {
        machine.reset();
        for (int fd : fds)
            ::close(fd);
    }
    Services os() { return machine->Services(); }

    // The names a search on A: finds, or "<disk error>" when it raises the critical error.
    std::vector<std::string> Search(std::string_view pattern, std::optional<uint8_t> extended = {})
    {
        std::vector<std::string> names;
        ExtendedFcb block;
        if (os().files.ParseFileName(pattern, block.fcb) == ParseResult::BadDrive)
            return {"<bad drive>"};
        if (extended)
            block.attribute = *extended;
        auto step = [&](bool first) {
            if (extended)
                return first ? os().files.SearchFirst(block) : os().files.SearchNext(block);
            return first ? os().files.SearchFirst(block.fcb) : os().files.SearchNext(block.fcb);
        };
        const size_t at = extended ? 8 : 1;
        for (SearchResult r = step(true);; r = step(false)) {
            if (r == SearchResult::DiskError)
                names.push_back("<disk error>");
            if (r != SearchResult::Found)
                return names;
            EXPECT_EQ(transfer[at - 1], 1) << "drive A:";
            names.emplace_back(transfer.begin() + static_cast<long>(at), transfer.begin() + static_cast<long>(at + 11));
            last.bytes = {};
            std::copy(transfer.begin() + static_cast<long>(at), transfer.begin() + static_cast<long>(at + 32),
                      last.bytes.begin());
        }
    }

    TempDir side;
    std::vector<int> fds;
    std::array<uint8_t, 128> transfer{};
    DirEntry last{};
    std::unique_ptr<host::HostMachine> machine;
};

std::string MakeTestImage(const TempDir& dir)
{
    const std::string image = dir / "disk.img";
    if (!fat_test::MakeImage(image, 12, 1440) || !fat_test::AddFile(dir, image, "PLAIN.TXT", "plain\r\n") ||
        !fat_test::AddFile(dir, image, "RO.TXT", "ro", "1990-01-02 03:04:06", "+r") ||
        !fat_test::AddFile(dir, image, "HIDDEN.TXT", "h", "1990-01-02 03:04:06", "+h") ||
        !fat_test::AddFile(dir, image, "SYSTEM.TXT", "s", "1990-01-02 03:04:06", "+s") ||
        !fat_test::AddFile(dir, image, "IO.SYS", "io", "1990-01-02 03:04:06", "+h +s") ||
        !fat_test::AddFile(dir, image, "GONE.TXT", "gone") || !fat_test::AddFile(dir, image, "a long name.txt", "l") ||
        !RunTool("mmd -i " + Quote(image) + " ::SUB") || !RunTool("mlabel -i " + Quote(image) + " ::LABEL") ||
        !RunTool("mdel -i " + Quote(image) + " ::GONE.TXT"))
        return "";
    return image;
}

TEST(ImageDriveSearch, FindsWhatTheBlocksAttributeAllows)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = MakeTestImage(dir);
    ASSERT_FALSE(image.empty());
    Machine m(image);
    using Names = std::vector<std::string>;
    EXPECT_EQ(m.Search("A:*.*"), (Names{"PLAIN   TXT", "RO      TXT", "ALONGN~1TXT"}));
    EXPECT_EQ(m.Search("A:IO.SYS", 0x06), (Names{"IO      SYS"})) << "the system-disk probe";
    EXPECT_EQ(m.Search("A:IO.SYS"), Names{});
    EXPECT_EQ(m.Search("A:*.*", 0x02), (Names{"PLAIN   TXT", "RO      TXT", "HIDDEN  TXT", "ALONGN~1TXT"}));
    EXPECT_EQ(m.Search("A:*.*", 0x10), (Names{"PLAIN   TXT", "RO      TXT", "ALONGN~1TXT", "SUB        "}));
    EXPECT_EQ(m.Search("A:*.*", 0x08), (Names{"LABEL      "}));
}

TEST(ImageDriveSearch, ReportsEntriesExactlyAsStored)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "ODD.TXT", std::string(5000, 'o'), "1991-05-06 07:08:09"));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    const uint64_t at = fat_test::FindEntry(bytes, fat_test::ReadLayout(bytes).root, "ODD     TXT");
    Put16(&bytes[at + 22], 0xBFFF);  // 23:63:62
    Put16(&bytes[at + 24], 0xFFFF);  // 2107, month 15, day 31
    ASSERT_TRUE(fat_test::WriteBytes(image, bytes));
    Machine m(image);
    ASSERT_EQ(m.Search("A:ODD.TXT"), std::vector<std::string>{"ODD     TXT"});
    EXPECT_TRUE(std::equal(m.last.bytes.begin(), m.last.bytes.end(), bytes.begin() + static_cast<long>(at)))
        << "all 32 bytes as the directory holds them";
}

TEST(ImageDriveFiles, OpenAndReadByBlockAndRefuseEveryChange)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = MakeTestImage(dir);
    ASSERT_FALSE(image.empty());
    Machine m(image);
    Fcb file;
    ASSERT_NE(m.os().files.ParseFileName("A:plain.txt", file), ParseResult::BadDrive);
    ASSERT_EQ(m.os().files.Open(file), FileResult::Done);
    EXPECT_EQ(file.FileSize(), 7u);
    ASSERT_EQ(m.os().files.ReadSequential(file), RecordRead::Partial);
    EXPECT_EQ(std::string(m.transfer.begin(), m.transfer.begin() + 8), std::string("plain\r\n\0", 8));
    EXPECT_EQ(m.os().files.ReadSequential(file), RecordRead::EndOfFile);
    EXPECT_EQ(m.os().files.Close(file), FileResult::Done);

    Fcb hidden;
    ASSERT_NE(m.os().files.ParseFileName("A:HIDDEN.TXT", hidden), ParseResult::BadDrive);
    EXPECT_EQ(m.os().files.Open(hidden), FileResult::Failed) << "an ordinary block opens normal files only";

    Fcb created;
    ASSERT_NE(m.os().files.ParseFileName("A:NEW.TXT", created), ParseResult::BadDrive);
    EXPECT_EQ(m.os().files.Create(created), FileResult::DiskError);
    EXPECT_EQ(m.os().files.Delete(file), FileResult::DiskError);
    EXPECT_EQ(fat_test::Shell("mdir -b -i " + Quote(image) + " ::PLAIN.TXT"), "::/PLAIN.TXT\n");
}

TEST(ImageDriveFiles, DamageIsTheCriticalErrorWhereItIsMet)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "LOOP.TXT", std::string(1500, 'l')));  // clusters 2-4
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    fat_test::SetFat12(bytes, fat_test::ReadLayout(bytes).fat, 3, 2);
    ASSERT_TRUE(fat_test::WriteBytes(image, bytes));
    Machine m(image);
    EXPECT_EQ(m.Search("A:*.*"), std::vector<std::string>{"LOOP    TXT"});
    Fcb file;
    ASSERT_NE(m.os().files.ParseFileName("A:LOOP.TXT", file), ParseResult::BadDrive);
    EXPECT_EQ(m.os().files.Open(file), FileResult::DiskError);

    Put16(&bytes[11], 0);
    bytes[512] = 0;  // nor a DOS 1.x floppy, whose FAT begins with its media byte
    ASSERT_TRUE(fat_test::WriteBytes(dir / "bad.img", bytes));
    Machine bad(dir / "bad.img");
    EXPECT_EQ(bad.Search("A:*.*"), std::vector<std::string>{"<disk error>"});
    EXPECT_EQ(bad.Search("A:IO.SYS", 0x06), std::vector<std::string>{"<disk error>"});
}

TEST(ImageDriveChanger, TheNextImageComesWithTheNextKey)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    for (const char* name : {"ONE", "TWO"}) {
        ASSERT_TRUE(fat_test::MakeImage(dir / (std::string(name) + ".img"), 12, 360));
        ASSERT_TRUE(fat_test::AddFile(dir, dir / (std::string(name) + ".img"), std::string(name) + ".TXT", name));
    }
    ASSERT_TRUE(fat_test::WriteFile(dir / "set.lst", "ONE.img\nTWO.img\n"));
    Machine m("@" + dir / "set.lst", "xy");
    using Names = std::vector<std::string>;
    EXPECT_EQ(m.Search("A:IO.SYS", 0x06), Names{});
    EXPECT_EQ(m.Search("A:*.*"), Names{"ONE     TXT"});
    ASSERT_EQ(m.os().console.ReadKeyNoEcho().key, 'x');
    EXPECT_EQ(m.Search("A:*.*"), Names{"TWO     TXT"});
    EXPECT_EQ(m.Search("A:*.*"), Names{"TWO     TXT"});
    ASSERT_EQ(m.os().console.ReadKeyNoEcho().key, 'y');
    EXPECT_EQ(m.Search("A:*.*"), Names{"<disk error>"}) << "the drive is empty";
}

}  // namespace
