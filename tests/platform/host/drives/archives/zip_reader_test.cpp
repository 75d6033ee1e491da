// The zip reader's own walk of the central directory beside minizip's: every field and
// directory place alike for zips that zip and Python's zipfile wrote (zip64 ones, one
// with data before it, comments, folders, long and UTF-8 names, patched DOS words), the
// same damage where minizip finds it; and the look at a member's first bytes beside the
// member read whole.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/drives/archives/zip_reader.h"
#include "platform/host/drives/libraries/codec_handles.h"
#include "platform/services.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using platform::host::ZipEntry;
using platform::host::ZipReader;
using platform::host::ZipStep;

struct Walked {
    bool opened = false;
    std::vector<std::string> entries;  // every field of each entry, as text
    std::string last;                  // "end" or "damaged"
};

std::string Fields(std::string_view name, uint64_t flag, uint64_t method, uint64_t dosDate, uint64_t version,
                   uint64_t external, uint64_t size, uint64_t position, uint64_t number)
{
    char text[200];
    std::snprintf(text, sizeof text, " flag=%llx method=%llu date=%08llx made=%llx ext=%llx size=%llu at=%llu #%llu",
                  static_cast<unsigned long long>(flag), static_cast<unsigned long long>(method),
                  static_cast<unsigned long long>(dosDate), static_cast<unsigned long long>(version),
                  static_cast<unsigned long long>(external), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(position), static_cast<unsigned long long>(number));
    return std::string(name) + text;
}

Walked OurWalk(const std::string& path, size_t room)
{
    Walked w;
    ZipReader zip(room);
    w.opened = zip.Open(path);
    if (!w.opened)
        return w;
    ZipEntry e;
    ZipStep step = zip.First(e);
    for (; step == ZipStep::Entry; step = zip.Next(e))
        w.entries.push_back(Fields(e.name, e.flag, e.method, e.dosDateTime, e.versionMadeBy, e.externalAttributes,
                                   e.size, e.directoryPosition, e.number));
    w.last = step == ZipStep::End ? "end" : "damaged";
    return w;
}

// The test's own minizip, linked rather than loaded, closes what it opened.
void CloseLinkedZip(unzFile zip) { unzClose(zip); }
using LinkedZip = platform::host::CodecHandle<unzFile, CloseLinkedZip>;

Walked MinizipWalk(const std::string& path, size_t room)
{
    Walked w;
    const LinkedZip zip(unzOpen64(path.c_str()));
    unzFile u = zip.Get();
    w.opened = u != nullptr;
    if (!w.opened)
        return w;
    std::vector<char> name(room + 1);
    int rc = unzGoToFirstFile(u);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(u)) {
        unz_file_info64 info{};
        unz64_file_pos place{};
        if (unzGetCurrentFileInfo64(u, &info, name.data(), static_cast<uLong>(room), nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(u, &place) != UNZ_OK) {
            rc = UNZ_BADZIPFILE;
            break;
        }
        w.entries.push_back(Fields(std::string_view(name.data(), std::min<size_t>(info.size_filename, room)), info.flag,
                                   info.compression_method, info.dosDate, info.version, info.external_fa,
                                   info.uncompressed_size, place.pos_in_zip_directory, place.num_of_file));
    }
    w.last = rc == UNZ_END_OF_LIST_OF_FILE ? "end" : "damaged";
    return w;
}

// Each readable member's first bytes by ReadHead beside the same bytes read whole
// through minizip (CRC checked), both from the walk's own entry; every entry found again
// by its place with the same fields; the count of members looked at.
int CompareHeads(const std::string& path)
{
    ZipReader zip(65535);
    if (!zip.Open(path))
        return -1;
    const Walked walked = OurWalk(path, 65535);
    ZipEntry e;
    for (size_t i = walked.entries.size(); i-- > 0;) {
        const std::string& w = walked.entries[i];
        const uint64_t at = std::stoull(w.substr(w.rfind(" at=") + 4));
        EXPECT_TRUE(zip.GoTo(at, i, e)) << w;
        EXPECT_EQ(Fields(e.name, e.flag, e.method, e.dosDateTime, e.versionMadeBy, e.externalAttributes, e.size,
                         e.directoryPosition, e.number),
                  w);
    }
    ZipEntry other;
    EXPECT_FALSE(zip.GoTo(1, 0, other));
    int looked = 0;
    std::vector<uint8_t> head(300);
    std::vector<uint8_t> whole;
    std::vector<uint8_t> chunk(4096);
    for (ZipStep step = zip.First(e); step == ZipStep::Entry; step = zip.Next(e)) {
        if (e.Encrypted() || !e.MethodReadable() || e.size > 1000000)
            continue;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(e.size, head.size()));
        const ptrdiff_t got = zip.ReadHead(std::span(head.data(), want));
        whole.clear();
        EXPECT_TRUE(zip.StartMember()) << e.name;
        for (ptrdiff_t n; (n = zip.ReadMember(chunk)) > 0;)
            whole.insert(whole.end(), chunk.begin(), chunk.begin() + n);
        EXPECT_EQ(zip.EndMember(), platform::host::ZipEnd::Ok) << e.name;
        EXPECT_EQ(got, static_cast<ptrdiff_t>(want)) << e.name;
        if (got == static_cast<ptrdiff_t>(want)) {
            EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + got),
                      std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(std::min(whole.size(), want))))
                << e.name;
        }
        ++looked;
    }
    return looked;
}

// Python's zipfile with chosen DOS words: stored and deflated members, folders, a UTF-8
// name, a name longer than the smaller name room, an invalid date, comments.
const std::string kMembers = R"(
    add(z, 'STORED.TXT', b'stored text\r\n' * 30, (1990, 1, 2, 3, 4, 6), 0x21, method=zipfile.ZIP_STORED)
    add(z, 'DEFLATED.TXT', b'line\r\n' * 2000, (1995, 6, 7, 8, 9, 10), 0x20)
    add(z, 'FOLDER/', b'', (2002, 1, 1, 0, 0, 0), 0x10)
    add(z, 'FOLDER/IN.TXT', b'in', (2002, 1, 1, 0, 0, 0), 0x20)
    add(z, 'BADDATE.TXT', b'x', (1999, 15, 0, 31, 63, 62), 0x20)
    add(z, 'a name much longer than the smaller room.text', b'long', (2003, 1, 1, 0, 0, 0), 0x20, system=3)
    add(z, 'caf\u00e9.txt', b'utf-8', (2004, 1, 1, 0, 0, 0), 0x20, system=3)
    z.comment = b'the archive comment'
    i = zipfile.ZipInfo('COMMENT.TXT', (2005, 1, 1, 0, 0, 0))
    i.comment = b'an entry comment'
    z.writestr(i, b'commented')
)";

// The same members and one with a zip64 local header, then zipfile's zip64 limits
// lowered to nothing before it writes the central directory: zip64 extra fields there
// for the sizes and offsets, and the zip64 end record and locator.
const std::string kZip64Members = kMembers + R"(
    with z.open('BIG.TXT', 'w', force_zip64=True) as f:
        f.write(b'big\r\n' * 100)
    zipfile.ZIP64_LIMIT = 1
    zipfile.ZIP_FILECOUNT_LIMIT = 1
)";

struct Case {
    const char* name;
    std::string lastOfOurs;  // when it differs from minizip's, else empty
};

class ZipWalk : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<uint8_t> base;

    void SetUp() override
    {
        MEMBER_TEST_NEEDS_TOOLS();
        ASSERT_TRUE(member_test::MakeZipWith(dir, dir / "python.zip", kMembers));
        ASSERT_TRUE(member_test::MakeZipWith(dir, dir / "zip64.zip", kZip64Members));
        base = fat_test::ReadBytes(dir / "python.zip");
        ASSERT_GT(base.size(), 100u);
    }
    size_t EndRecord(const std::vector<uint8_t>& zip) const
    {
        for (size_t at = zip.size() - 22 + 1; at-- > 0;)
            if (std::memcmp(&zip[at], "PK\5\6", 4) == 0)
                return at;
        return 0;
    }
    // Ours beside minizip's, with the sizes left out where `withoutSizes` (minizip here
    // leaves a zip64 entry's 32-bit fields as they are, FFFFFFFFh).
    void Expect(const std::string& name, const std::string& lastOfOurs = "", bool withoutSizes = false)
    {
        const auto sizesOut = [&](std::vector<std::string> entries) {
            if (withoutSizes)
                for (std::string& e : entries)
                    e.erase(e.find(" size="), e.find(" at=") - e.find(" size="));
            return entries;
        };
        for (size_t room : {12u, 65535u}) {
            const Walked ours = OurWalk(dir / name, room);
            const Walked theirs = MinizipWalk(dir / name, room);
            EXPECT_EQ(ours.opened, theirs.opened) << name;
            EXPECT_EQ(sizesOut(ours.entries), sizesOut(theirs.entries)) << name << " room " << room;
            EXPECT_EQ(ours.last, lastOfOurs.empty() ? theirs.last : lastOfOurs) << name;
        }
    }
};

TEST_F(ZipWalk, GivesEveryFieldAndPlaceAsMinizipForZipsOfZipAndPython)
{
    // zip on this host, with data before it (as a self-extractor carries its program).
    ASSERT_TRUE(fat_test::WriteFile(dir / "A.TXT", member_test::DeflatedText()));
    ASSERT_TRUE(fat_test::WriteFile(dir / "B.TXT", "bee"));
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && mkdir SUB && echo in > SUB/C.TXT && zip -q -r zip.zip A.TXT B.TXT SUB" +
                        " && zip -q -fz fz.zip A.TXT B.TXT && head -c 5000 /dev/urandom > stub.bin" +
                        " && cat stub.bin zip.zip > sfx.zip && cat stub.bin python.zip > pysfx.zip"));
    // 65,536 empty members: a count only the zip64 end record holds.
    ASSERT_TRUE(fat_test::WriteFile(dir / "many.py", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(65536):
        z.writestr('F%d' % i, b'')
)"));
    ASSERT_TRUE(RunTool("python3 " + Quote(dir / "many.py") + " " + Quote(dir / "many.zip")));
    const std::vector<uint8_t> zip64 = fat_test::ReadBytes(dir / "zip64.zip");
    ASSERT_NE(member_test::Find(zip64, "PK\6\7"), std::string::npos);  // the zip64 locator
    for (const char* name : {"zip.zip", "sfx.zip", "python.zip", "pysfx.zip", "many.zip"}) {
        Expect(name);
        EXPECT_GT(CompareHeads(dir / name), 1) << name;
    }
    EXPECT_EQ(OurWalk(dir / "many.zip", 20).entries.size(), 65536u);
    EXPECT_EQ(OurWalk(dir / "python.zip", 12).entries.size(), 8u);
    // Zip64 entries: every field and place as minizip gives them, and the sizes from the
    // zip64 block, as the same members give them without it (minizip gives FFFFFFFFh).
    Expect("zip64.zip", "", true);
    Expect("fz.zip", "", true);
    EXPECT_EQ(CompareHeads(dir / "fz.zip"), 2);
    const auto sizes = [&](const std::string& name) {
        std::vector<std::string> out;
        for (const std::string& e : OurWalk(dir / name, 100).entries)
            out.push_back(e.substr(0, e.find(" flag=")) + e.substr(e.find(" size="), e.find(" at=") - e.find(" size=")));
        return out;
    };
    std::vector<std::string> expected = sizes("python.zip");
    expected.push_back("BIG.TXT size=500");
    EXPECT_EQ(sizes("zip64.zip"), expected);
    EXPECT_EQ(sizes("fz.zip"), (std::vector<std::string>{"A.TXT size=" + std::to_string(member_test::DeflatedText().size()),
                                                         "B.TXT size=3"}));
}

TEST_F(ZipWalk, DamageWhereMinizipFindsIt)
{
    const size_t end = EndRecord(base);
    const uint32_t directory = platform::Get32(&base[end + 16]);
    const auto variant = [&](const std::string& name, auto change) {
        std::vector<uint8_t> zip = base;
        change(zip);
        ASSERT_TRUE(fat_test::WriteBytes(dir / name, zip));
    };
    const auto setCount = [&](std::vector<uint8_t>& zip, uint16_t count) {
        platform::Put16(&zip[end + 8], count);
        platform::Put16(&zip[end + 10], count);
    };
    variant("more.zip", [&](auto& zip) { setCount(zip, 10); });  // more entries stated than there are
    variant("fewer.zip", [&](auto& zip) { setCount(zip, 5); });  // fewer: the walk ends after them
    variant("bad-signature.zip", [&](auto& zip) {
        const size_t second = member_test::Find(zip, "PK\1\2", directory + 4);
        zip[second + 3] = 9;
    });
    // The central directory cut short: the file ends within it, its end record lost.
    variant("cut.zip", [&](auto& zip) { zip.resize(directory + 100); });
    // One count states differently on this disk and in all.
    variant("counts.zip", [&](auto& zip) { platform::Put16(&zip[end + 10], 7); });
    for (const char* name : {"more.zip", "fewer.zip", "bad-signature.zip", "cut.zip", "counts.zip"})
        Expect(name);
    EXPECT_EQ(OurWalk(dir / "more.zip", 40).last, "damaged");
    EXPECT_EQ(OurWalk(dir / "fewer.zip", 40).entries.size(), 5u);
    EXPECT_EQ(OurWalk(dir / "bad-signature.zip", 40).entries.size(), 1u);
    EXPECT_FALSE(OurWalk(dir / "cut.zip", 40).opened);
}

// Where minizip reads on past the central directory, or finds damage in an empty one,
// the walk keeps to the directory the end record states.
TEST_F(ZipWalk, KeepsWithinTheCentralDirectoryTheEndRecordStates)
{
    const size_t end = EndRecord(base);
    // The last entry's name made to run into the end record: minizip takes the record's
    // bytes as its name.
    std::vector<uint8_t> zip = base;
    const size_t last = member_test::Find(zip, "PK\1\2", end - 80);
    ASSERT_LT(last, end);
    platform::Put16(&zip[last + 28], static_cast<uint16_t>(platform::Get16(&zip[last + 28]) + 30));
    ASSERT_TRUE(fat_test::WriteBytes(dir / "long-name.zip", zip));
    const Walked ours = OurWalk(dir / "long-name.zip", 100);
    std::vector<std::string> theirs = MinizipWalk(dir / "long-name.zip", 100).entries;
    ASSERT_EQ(theirs.size(), 8u);
    theirs.pop_back();
    EXPECT_EQ(ours.entries, theirs);
    EXPECT_EQ(ours.last, "damaged");
    // A count of 65,535, which minizip takes as one that may have overflowed, reading the
    // end record as an entry after the last: the walk ends at the directory's end.
    zip = base;
    platform::Put16(&zip[end + 8], 0xFFFF);
    platform::Put16(&zip[end + 10], 0xFFFF);
    ASSERT_TRUE(fat_test::WriteBytes(dir / "overflowed.zip", zip));
    Expect("overflowed.zip", "end");
    // No entries stated, with data before the end record: empty, not damaged.
    std::vector<uint8_t> empty(base.begin() + static_cast<ptrdiff_t>(end), base.end());
    empty.insert(empty.begin(), 10, 'x');
    platform::Put16(&empty[10 + 8], 0);
    platform::Put16(&empty[10 + 10], 0);
    platform::Put32(&empty[10 + 12], 0);
    platform::Put32(&empty[10 + 16], 0);
    ASSERT_TRUE(fat_test::WriteBytes(dir / "empty.zip", empty));
    Expect("empty.zip", "end");
    EXPECT_EQ(MinizipWalk(dir / "empty.zip", 40).last, "damaged");
}

// The first bytes of a stored and a deflated member, and none where the local header or
// the data is not there.
TEST_F(ZipWalk, ReadHeadNeverReadsPastTheStatedSizeOrTheFile)
{
    const auto headOf = [&](const std::string& name, const std::string& member, size_t want) -> std::string {
        ZipReader zip(100);
        if (!zip.Open(dir / name))
            return "<open>";
        ZipEntry e;
        for (ZipStep step = zip.First(e); step == ZipStep::Entry; step = zip.Next(e)) {
            if (e.name != member)
                continue;
            std::vector<uint8_t> head(want);
            const ptrdiff_t got = zip.ReadHead(head);
            return got < 0 ? "<-1>" : std::string(head.begin(), head.begin() + got);
        }
        return "<none>";
    };
    EXPECT_EQ(headOf("python.zip", "STORED.TXT", 16), "stored text\r\nsto");
    EXPECT_EQ(headOf("python.zip", "DEFLATED.TXT", 14), "line\r\nline\r\nli");
    // From zip64 local header offsets, and past a zip64 local header's extra field.
    EXPECT_EQ(headOf("zip64.zip", "DEFLATED.TXT", 14), "line\r\nline\r\nli");
    EXPECT_EQ(headOf("zip64.zip", "STORED.TXT", 16), "stored text\r\nsto");
    EXPECT_EQ(headOf("zip64.zip", "BIG.TXT", 7), "big\r\nbi");
    const auto patched = [&](const std::string& name, const std::string& member, auto change) {
        std::vector<uint8_t> zip = base;
        size_t central = std::string::npos;
        for (size_t at = member_test::Find(zip, member); at != std::string::npos; at = member_test::Find(zip, member, at + 1))
            if (at >= 46 && std::memcmp(&zip[at - 46], "PK\1\2", 4) == 0)
                central = at - 46;
        ASSERT_NE(central, std::string::npos);
        change(zip, central, platform::Get32(&zip[central + 42]));
        ASSERT_TRUE(fat_test::WriteBytes(dir / name, zip));
    };
    // A stored member's compressed size stated as 5: never more than that.
    patched("stored-5.zip", "STORED.TXT", [](auto& zip, size_t central, size_t) { platform::Put32(&zip[central + 20], 5); });
    EXPECT_EQ(headOf("stored-5.zip", "STORED.TXT", 16), "store");
    // A deflated member stated as 3 bytes: what those inflate to, at most.
    patched("deflated-3.zip", "DEFLATED.TXT", [](auto& zip, size_t central, size_t) { platform::Put32(&zip[central + 20], 3); });
    EXPECT_LE(headOf("deflated-3.zip", "DEFLATED.TXT", 14).size(), 14u);
    EXPECT_NE(headOf("deflated-3.zip", "DEFLATED.TXT", 14), "line\r\nline\r\nli");
    // A stored size past the file's end: the bytes wanted are there; more than the file
    // holds are not.
    patched("stored-huge.zip", "STORED.TXT", [](auto& zip, size_t central, size_t) { platform::Put32(&zip[central + 20], 0x7FFFFFFF); });
    EXPECT_EQ(headOf("stored-huge.zip", "STORED.TXT", 16), "stored text\r\nsto");
    EXPECT_EQ(headOf("stored-huge.zip", "STORED.TXT", base.size() + 1), "<-1>");
    patched("local-past.zip", "STORED.TXT", [](auto& zip, size_t central, size_t) { platform::Put32(&zip[central + 42], 0x7FFFFFF0); });
    EXPECT_EQ(headOf("local-past.zip", "STORED.TXT", 16), "<-1>");
    patched("local-bad.zip", "DEFLATED.TXT", [](auto& zip, size_t, size_t local) { zip[local + 2] = 9; });
    EXPECT_EQ(headOf("local-bad.zip", "DEFLATED.TXT", 14), "<-1>");
    // A deflated member whose stated data runs past the file's end: inflated to the end
    // of its stream, which lies within the file.
    patched("deflated-long.zip", "DEFLATED.TXT", [](auto& zip, size_t central, size_t) { platform::Put32(&zip[central + 20], 0x7FFFFFFF); });
    EXPECT_EQ(headOf("deflated-long.zip", "DEFLATED.TXT", 14), "line\r\nline\r\nli");
    EXPECT_EQ(headOf("deflated-long.zip", "DEFLATED.TXT", 13000).size(), 12000u);
}

}  // namespace
