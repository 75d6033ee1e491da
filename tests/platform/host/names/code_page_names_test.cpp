// Host names in UTF-8 through the file services of a host machine: every class of name
// (ASCII, in the code page with and without an upper case, outside it, not UTF-8) found
// by a search, opened under the name found and under a name typed in either case,
// created under a name holding bytes from 80h up, and deleted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_machine.h"
#include "tests/platform/host/quiet_machine.h"
#include "tests/platform_probe/host_test_support.h"

namespace {

using host_test::Escaped;
using host_test::ReadFile;
using host_test::TempDir;
using host_test::WriteFile;
using namespace platform;

using Machine = host_test::QuietMachine;

Fcb Named(Services os, std::string_view text)
{
    Fcb fcb;
    EXPECT_NE(os.files.ParseFileName(text, fcb), ParseResult::BadDrive) << Escaped(text);
    return fcb;
}

std::vector<std::string> Found(Services os)
{
    std::array<uint8_t, 33> area{};
    os.files.SetTransferAddress(area);
    Fcb fcb = Named(os, "*.*");
    std::vector<std::string> names;
    for (auto r = os.files.SearchFirst(fcb); r == SearchResult::Found; r = os.files.SearchNext(fcb))
        names.emplace_back(area.begin() + 1, area.begin() + 12);
    return names;
}

// The first record of a file, its NUL filling cut; "(not opened)" when the open fails.
std::string FirstRecord(Services os, Fcb fcb)
{
    if (os.files.Open(fcb) != FileResult::Done)
        return "(not opened)";
    std::array<uint8_t, 128> record{};
    os.files.SetTransferAddress(record);
    const RecordRead r = os.files.ReadSequential(fcb);
    (void)os.files.Close(fcb);
    if (r != RecordRead::Full && r != RecordRead::Partial)
        return "(no record)";
    std::string text(record.begin(), record.end());
    return text.substr(0, text.find('\0'));
}

std::string FirstRecord(Services os, std::string_view typed) { return FirstRecord(os, Named(os, typed)); }

Fcb WithDirName(const std::string& name11)
{
    Fcb fcb;
    DirName name{};
    std::copy(name11.begin(), name11.end(), name.begin());
    fcb.SetName(name);
    return fcb;
}

std::vector<std::string> HostNames(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One file of each class of name; each holds its own name as its text.
void MakeEveryClass(const TempDir& dir)
{
    for (const char* name : {"readme.txt", "caf\u00E9.txt", "\u00E0.txt", "\u65E5\u672C.txt", "caf\xE9.txt"})
        WriteFile(dir / name, name);
}

TEST(CodePageNames, EveryClassOfHostNameIsFoundAndOpensUnderTheNameFound)
{
    TempDir dir;
    MakeEveryClass(dir);
    Machine m(dir.path, 437);
    // Byte order of the host names: "caf\xC3\xA9" < "caf\xE9" < "readme" < "\xC3\xA0" < "\xE6...".
    const std::vector<std::string> found = Found(m.os());
    const std::vector<std::string> expected{"CAF\x90    TXT", "CAF_~1  TXT", "README  TXT", "\x85       TXT",
                                            "__~1    TXT"};
    ASSERT_EQ(found, expected);
    const char* owners[] = {"caf\u00E9.txt", "caf\xE9.txt", "readme.txt", "\u00E0.txt", "\u65E5\u672C.txt"};
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(Escaped(found[i]));
        EXPECT_EQ(FirstRecord(m.os(), WithDirName(found[i])), owners[i]);
    }
}

TEST(CodePageNames, ANameTypedInEitherCaseOpensItsFile)
{
    TempDir dir;
    MakeEveryClass(dir);
    Machine m(dir.path, 437);
    // The program's own bytes: 82h is é, 90h É, 85h à (which has no upper case in 437).
    EXPECT_EQ(FirstRecord(m.os(), "caf\x82.txt"), "caf\u00E9.txt");
    EXPECT_EQ(FirstRecord(m.os(), "CAF\x90.TXT"), "caf\u00E9.txt");
    EXPECT_EQ(FirstRecord(m.os(), "\x85.txt"), "\u00E0.txt");
    EXPECT_EQ(FirstRecord(m.os(), "caf_~1.txt"), "caf\xE9.txt");
    EXPECT_EQ(FirstRecord(m.os(), "__~1.txt"), "\u65E5\u672C.txt");
    // The host's own bytes are not a name of this drive.
    EXPECT_EQ(FirstRecord(m.os(), "caf\xC3\xA9.txt"), "(not opened)");
}

TEST(CodePageNames, CodePage850HasTheUpperCase437Lacks)
{
    TempDir dir;
    MakeEveryClass(dir);
    Machine m(dir.path, 850);
    const std::vector<std::string> found = Found(m.os());
    EXPECT_NE(std::find(found.begin(), found.end(), "\xB7       TXT"), found.end());
    EXPECT_EQ(FirstRecord(m.os(), "\x85.txt"), "\u00E0.txt");
    EXPECT_EQ(FirstRecord(m.os(), "\xB7.txt"), "\u00E0.txt");
}

TEST(CodePageNames, ACreatedNameWithBytesFrom80hUpIsItsUtf8InUpperCase)
{
    TempDir dir;
    MakeEveryClass(dir);
    Machine m(dir.path, 437);
    Services os = m.os();
    // ÉTÉ.TXT is new; CAFÉ.TXT replaces café.txt, which answers to that name.
    for (std::string_view typed : {"\x82t\x82.txt", "caf\x82.txt"}) {
        SCOPED_TRACE(Escaped(typed));
        Fcb fcb = Named(os, typed);
        ASSERT_EQ(os.files.Create(fcb), FileResult::Done);
        std::array<uint8_t, 128> record{};
        std::copy_n("new text", 8, record.begin());
        os.files.SetTransferAddress(record);
        fcb.SetRecordSize(128);
        fcb.SetRandomRecord(0);
        EXPECT_EQ(os.files.RandomBlockWrite(fcb, 1), WriteResult::Done);
        EXPECT_EQ(os.files.Close(fcb), FileResult::Done);
    }
    const std::vector<std::string> expected{"CAF\u00C9.TXT", "caf\xE9.txt", "readme.txt", "\u00C9T\u00C9.TXT",
                                            "\u00E0.txt", "\u65E5\u672C.txt"};
    EXPECT_EQ(HostNames(dir), expected);
    EXPECT_EQ(ReadFile(dir / "\u00C9T\u00C9.TXT").substr(0, 8), "new text");
    // Found again and opened under the name it was made with.
    const std::vector<std::string> found = Found(os);
    EXPECT_NE(std::find(found.begin(), found.end(), "\x90T\x90     TXT"), found.end());
    EXPECT_EQ(FirstRecord(os, "\x82t\x82.txt"), "new text");
    EXPECT_EQ(FirstRecord(os, "caf\x90.txt"), "new text");
}

TEST(CodePageNames, DeleteResolvesTheNameThroughTheSameTable)
{
    TempDir dir;
    MakeEveryClass(dir);
    Machine m(dir.path, 437);
    Services os = m.os();
    for (std::string_view typed : {"\x85.txt", "__~1.txt", "caf_~1.txt", "CAF\x82.TXT"}) {
        Fcb fcb = Named(os, typed);
        EXPECT_EQ(os.files.Delete(fcb), FileResult::Done) << Escaped(typed);
    }
    EXPECT_EQ(HostNames(dir), std::vector<std::string>{"readme.txt"});
}

}  // namespace
