// The zip methods beyond stored and deflated, read through the zip drive: members packed
// by the test's own encoders (Shrink, Reduce with each factor, Implode with each window
// and tree count), checked by unzip -t, read as unzip -p extracts them; bzip2, LZMA and
// Deflate64 made by zip and 7zz, read as unzip or 7zz extracts them; damaged streams (cut short, altered,
// trees and sets that do not fit, codes past 13 bits) are read failures; a method still
// unknown is a read failure with one line naming the member and its method.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/host/drives/archives/zip_reader.h"
#include "tests/platform/host/drives/members/member_test_files.h"
#include "tests/support/old_zip_writer.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using old_zip_test::Member;

// The members each encoder makes of `text`, named by their method.
std::vector<Member> EncodedMembers(const std::string& text)
{
    using namespace old_zip_test;
    return {
        {"SHRINK.TXT", 1, 0, Shrink(text), text},
        // Cleared only when its table is full.
        {"SHRFULL.TXT", 1, 0, Shrink(text, size_t{1} << 30), text},
        {"IMP4K2.TXT", 6, 0, Implode(text, false, false), text},
        {"IMP8K2.TXT", 6, 2, Implode(text, true, false), text},
        {"IMP4K3.TXT", 6, 4, Implode(text, false, true), text},
        {"IMP8K3.TXT", 6, 6, Implode(text, true, true), text},
        {"REDUCE1.TXT", 2, 0, Reduce(text, 1), text},
        {"REDUCE2.TXT", 3, 0, Reduce(text, 2), text},
        {"REDUCE3.TXT", 4, 0, Reduce(text, 3), text},
        {"REDUCE4.TXT", 5, 0, Reduce(text, 4), text},
    };
}

// "NAME    EXT" of a member's name.
std::string Name11(const std::string& name)
{
    const size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    base.resize(8, ' ');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    ext.resize(3, ' ');
    return base + ext;
}

std::string ReadMember(const std::string& zip, const std::string& name)
{
    auto drive = member_test::DriveFor(zip);
    if (drive == nullptr || drive->Rescan() != platform::host::DriveStatus::Ok)
        return "<drive>";
    return member_test::ReadWhole(*drive, Name11(name));
}

bool IsReadFailure(const std::string& read) { return read.find("<read") != std::string::npos || read == "<drive>"; }

TEST(OldZipMethods, EachEncodedMemberReadsAsUnzipExtractsIt)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string text = old_zip_test::SampleText();
    const std::vector<Member> members = EncodedMembers(text);
    // Debian's unzip reads Shrink and Implode but not Reduce (it is built without its
    // decoder), so the Reduce members go in a zip of their own, read back against the
    // text they were made from (their CRC, checked at their end, is that text's).
    std::vector<Member> checked(members.begin(), members.begin() + 6);
    std::vector<Member> reduced(members.begin() + 6, members.end());
    const std::string zip = dir / "old.zip";
    const std::string reducedZip = dir / "reduced.zip";
    ASSERT_TRUE(fat_test::WriteBytes(zip, old_zip_test::WriteZip(checked)));
    ASSERT_TRUE(fat_test::WriteBytes(reducedZip, old_zip_test::WriteZip(reduced)));
    int status = 0;
    const std::string tested = fat_test::Shell("unzip -t " + Quote(zip), &status);
    ASSERT_EQ(status, 0) << tested;
    ASSERT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    for (const Member& m : checked) {
        SCOPED_TRACE(m.name);
        const std::string extracted = fat_test::Shell("unzip -p " + Quote(zip) + " " + m.name);
        ASSERT_EQ(extracted, text);
        EXPECT_EQ(ReadMember(zip, m.name), extracted);
    }
    for (const Member& m : reduced) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(ReadMember(reducedZip, m.name), text);
    }
    // The look at each member's first bytes (for a disk image) decodes them too.
    for (const std::string& path : {zip, reducedZip}) {
        platform::host::ZipReader reader(255);
        ASSERT_TRUE(reader.Open(path));
        platform::host::ZipEntry entry;
        int looked = 0;
        for (auto step = reader.First(entry); step == platform::host::ZipStep::Entry; step = reader.Next(entry), ++looked) {
            SCOPED_TRACE(std::string(entry.name));
            std::array<uint8_t, 1024> head{};
            ASSERT_EQ(reader.ReadHead(head), 1024);
            EXPECT_EQ(std::string(head.begin(), head.end()), text.substr(0, 1024));
        }
        EXPECT_EQ(looked, path == zip ? 6 : 4);
    }
}

// Bytes for Deflate64's own codes: repeats 70,000 bytes apart (distance codes 30 and
// 31), a run of 70,000 (length code 285 and its 16 bits), random bytes between.
std::string FarRepeats()
{
    std::string chunk;
    uint32_t seed = 5;
    const auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < 40000; ++i)
        chunk += "abcdefghij klmnop\r\n"[next() % 19];
    std::string noise;
    for (int i = 0; i < 30000; ++i)
        noise += static_cast<char>(next());
    return chunk + noise + chunk + std::string(70000, 'x') + chunk.substr(0, 5000) + chunk;
}

TEST(OldZipMethods, Bzip2LzmaAndDeflate64MembersReadAsTheToolsExtractThem)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string text = old_zip_test::SampleText() + FarRepeats();
    ASSERT_TRUE(fat_test::WriteFile(dir / "A.TXT", text));
    const std::string bzip2 = dir / "bzip2.zip";
    const std::string lzma = dir / "lzma.zip";
    const std::string deflate64 = dir / "d64.zip";
    const std::string in = "cd " + Quote(std::string(dir / "")) + " && ";
    ASSERT_TRUE(RunTool(in + "zip -q -Z bzip2 bzip2.zip A.TXT"));
    ASSERT_TRUE(RunTool(in + "7zz a -bd -tzip -mm=LZMA lzma.zip A.TXT"));
    ASSERT_TRUE(RunTool(in + "7zz a -bd -tzip -mx=9 -mm=Deflate64 d64.zip A.TXT"));
    for (const std::string& zip : {bzip2, deflate64}) {
        SCOPED_TRACE(zip);
        int status = 0;
        fat_test::Shell("unzip -t " + Quote(zip), &status);
        ASSERT_EQ(status, 0);
        const std::string extracted = fat_test::Shell("unzip -p " + Quote(zip) + " A.TXT");
        ASSERT_EQ(extracted, text);
        EXPECT_EQ(ReadMember(zip, "A.TXT"), extracted);
    }
    // unzip reads no LZMA member: 7zz, which wrote it, extracts it.
    EXPECT_EQ(ReadMember(lzma, "A.TXT"), fat_test::Shell("7zz x -so " + Quote(lzma) + " A.TXT 2>/dev/null"));
    EXPECT_EQ(ReadMember(lzma, "A.TXT"), text);
    {
        // Without the flag's bit 1 (no end mark) the stated size ends the data, before
        // the mark 7zz wrote.
        std::vector<uint8_t> bytes = fat_test::ReadBytes(lzma);
        const size_t central = member_test::Find(bytes, "PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        ASSERT_EQ(bytes[central + 8] & 0x02, 0x02);
        bytes[central + 8] &= static_cast<uint8_t>(~0x02);
        bytes[6] &= static_cast<uint8_t>(~0x02);
        ASSERT_TRUE(fat_test::WriteBytes(dir / "unmarked.zip", bytes));
        EXPECT_EQ(ReadMember(dir / "unmarked.zip", "A.TXT"), text);
    }
    // Each with a byte of its stream altered, or its stream cut short.
    for (const std::string& zip : {bzip2, lzma, deflate64}) {
        SCOPED_TRACE(zip);
        const std::vector<uint8_t> bytes = fat_test::ReadBytes(zip);
        const size_t central = member_test::Find(bytes, "PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        std::vector<uint8_t> altered = bytes;
        altered[central / 2] ^= 0x10;
        ASSERT_TRUE(fat_test::WriteBytes(dir / "altered.zip", altered));
        EXPECT_TRUE(IsReadFailure(ReadMember(dir / "altered.zip", "A.TXT")));
        // The central directory states half the compressed size: the stream is cut there.
        std::vector<uint8_t> cut = bytes;
        platform::Put32(&cut[central + 20], platform::Get32(&cut[central + 20]) / 2);
        ASSERT_TRUE(fat_test::WriteBytes(dir / "cut.zip", cut));
        EXPECT_TRUE(IsReadFailure(ReadMember(dir / "cut.zip", "A.TXT")));
    }
}

// A member's stream cut short, altered in its middle, or made with a table or a tree
// that does not fit: never a crash, never a hang, always a read failure.
TEST(OldZipMethods, DamagedStreamsAreReadFailures)
{
    TempDir dir;
    const std::string text = old_zip_test::SampleText().substr(0, 20000);
    for (const Member& intact : EncodedMembers(text)) {
        SCOPED_TRACE(intact.name);
        const size_t size = intact.packed.size();
        for (const size_t cut : {size_t{0}, size_t{1}, size / 3, size - 2}) {
            Member m = intact;
            m.packed.resize(cut);
            ASSERT_TRUE(fat_test::WriteBytes(dir / "cut.zip", old_zip_test::WriteZip({m})));
            EXPECT_TRUE(IsReadFailure(ReadMember(dir / "cut.zip", m.name))) << "cut at " << cut;
        }
        for (const size_t at : {size / 2, size * 3 / 4}) {
            Member m = intact;
            m.packed[at] ^= 0x24;
            ASSERT_TRUE(fat_test::WriteBytes(dir / "altered.zip", old_zip_test::WriteZip({m})));
            EXPECT_TRUE(IsReadFailure(ReadMember(dir / "altered.zip", m.name))) << "altered at " << at;
        }
    }
    {
        // Shrink's codes go on past the stated size (100 bytes, their CRC): data the
        // size hides.
        Member m{"A.TXT", 1, 0, old_zip_test::Shrink(text), text.substr(0, 100)};
        ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.zip", old_zip_test::WriteZip({m})));
        EXPECT_TRUE(IsReadFailure(ReadMember(dir / "lying.zip", m.name)));
    }
    const std::string one = "x";
    // Shrink: a byte's code, then 256,1 five times: codes of 14 bits.
    old_zip_test::BitWriter grown;
    grown.Put('x', 9);
    for (unsigned bits = 9; bits <= 13; ++bits) {
        grown.Put(256, bits);
        grown.Put(1, bits);
    }
    grown.Put('x', 13);
    const struct {
        const char* what;
        uint16_t method;
        uint16_t flag;
        std::vector<uint8_t> packed;
    } crafted[] = {
        // Implode's length tree: 16 runs of 16 values, 256 lengths for 64 values.
        {"a tree of too many values", 6, 0, {0x0F, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}},
        // Two values of one bit and 62 of six: more codes than the bits hold.
        {"a tree over its bits", 6, 0, {0x04, 0x10, 0xF5, 0xF5, 0xF5, 0xD5}},
        // The follower set of byte 255 states 63 followers, of 32 at most.
        {"a follower set too large", 5, 0, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Shrink's first code 300, which has no string yet.
        {"a first code past the bytes", 1, 0, {0x2C, 0x01}},
        {"codes grown past 13 bits", 1, 0, grown.Finish()},
    };
    for (const auto& c : crafted) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fat_test::WriteBytes(dir / "crafted.zip", old_zip_test::WriteZip({{"A.TXT", c.method, c.flag, c.packed, one}})));
        EXPECT_TRUE(IsReadFailure(ReadMember(dir / "crafted.zip", "A.TXT")));
    }
}

// PPMd (7zz's), a method number of no method and an encrypted member stay unread:
// FOLIOS's read error, and one line on standard error naming the member and why.
TEST(OldZipMethods, AMethodNotDecodedIsAReadFailureWithItsLine)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::WriteFile(dir / "A.TXT", old_zip_test::SampleText()));
    ASSERT_TRUE(RunTool("cd " + Quote(std::string(dir / "")) + " && 7zz a -bd -tzip -mm=PPMd ppmd.zip A.TXT"));
    ASSERT_TRUE(RunTool("cd " + Quote(std::string(dir / "")) + " && zip -q -P secret encrypted.zip A.TXT"));
    std::vector<uint8_t> unknown = old_zip_test::WriteZip({{"B.TXT", 77, 0, {1, 2, 3}, "abc"}});
    ASSERT_TRUE(fat_test::WriteBytes(dir / "unknown.zip", unknown));
    const struct {
        const char* zip;
        const char* file;
        const char* line;
    } cases[] = {
        {"ppmd.zip", "a:a.txt", "file A.TXT cannot be read: the member's compression method 98 (PPMd) cannot be read\n"},
        {"unknown.zip", "a:b.txt", "file B.TXT cannot be read: the member's compression method 77 cannot be read\n"},
        {"encrypted.zip", "a:a.txt", "file A.TXT cannot be read: the member is encrypted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        int status = 0;
        // Standard error alone (the screen to /dev/null), then the screen alone.
        const std::string err = fat_test::Shell("ZDOS_A=" + Quote(dir / c.zip) + " ZDOS_PRN=" + Quote(dir / "prn") + " " +
                                                    Quote(FOLIOS_BINARY) + " " + c.file +
                                                    " 2>&1 >/dev/null < /dev/null | cat");
        const std::string screen = fat_test::Shell("ZDOS_A=" + Quote(dir / c.zip) + " ZDOS_PRN=" + Quote(dir / "prn") + " " +
                                                       Quote(FOLIOS_BINARY) + " " + c.file + " 2>/dev/null < /dev/null",
                                                   &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(screen.find("Read error on data -- file closed."), std::string::npos) << screen;
        const size_t at = err.find(c.line);
        EXPECT_NE(at, std::string::npos) << err;
        // The one line, said once.
        EXPECT_EQ(err.find("cannot be read: the"), err.rfind("cannot be read: the")) << err;
    }
}

}  // namespace
