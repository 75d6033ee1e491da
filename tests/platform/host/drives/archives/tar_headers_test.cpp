// The hand walk of a plain tar's headers beside libarchive's reading of the same tars
// (GNU tar's v7, ustar, GNU and pax forms, folders, read-only files, a name split into
// ustar's prefix): every header the walk takes is the entry libarchive gives, its path,
// time, mode, size, kind and first bytes alike, and the walk ends where libarchive does.
// What the walk leaves to libarchive (pax and long-name headers, links, names beyond
// ASCII, damage) it says is Unsure, never a different entry.
#include <gtest/gtest.h>
#include <archive_entry.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/drives/archives/libarchive_reader.h"
#include "platform/host/drives/archives/tar_headers.h"
#include "platform/host/drives/bytes/host_file.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using platform::host::TarHeader;
using platform::host::TarHeaderWalk;
using platform::host::TarStep;

struct Compared {
    size_t entries = 0;     // headers the walk took, each matched to libarchive's entry
    TarStep last = TarStep::Unsure;
    bool libarchiveEnded = false;  // libarchive had no entry after the walk's last
};

// Walks `path` by hand and through libarchive side by side, expecting every field alike.
Compared Compare(const std::string& path)
{
    Compared c;
    platform::host::HostFile file;
    EXPECT_TRUE(file.Open(path.c_str()));
    platform::host::HostFile second;
    EXPECT_TRUE(second.Open(path.c_str()));
    platform::host::ReaderInput input;
    input.reader = &second;
    platform::host::LibarchiveReader reader;
    std::string why;
    EXPECT_TRUE(reader.Make({platform::host::ArchiveFormat::Tar}, platform::host::Compression::None, why) &&
                reader.OpenInput(input, why))
        << why;
    const platform::host::ArchiveLibrary& library = reader.Library();
    TarHeaderWalk walk(file);
    TarHeader header;
    struct archive_entry* entry = nullptr;
    for (;;) {
        c.last = walk.Next(header);
        if (c.last != TarStep::Entry)
            break;
        SCOPED_TRACE(header.path);
        EXPECT_EQ(reader.Next(entry), platform::host::ArchiveStep::Entry);
        if (entry == nullptr)
            return c;
        EXPECT_EQ(header.path, library.entryPathname(entry));
        EXPECT_EQ(header.mtime, library.entryMtime(entry));
        EXPECT_EQ(header.mode & 07777, static_cast<uint32_t>(library.entryPerm(entry)));
        EXPECT_EQ(header.size, static_cast<uint64_t>(library.entrySize(entry)));
        EXPECT_EQ(header.folder, library.entryFiletype(entry) == AE_IFDIR);
        EXPECT_EQ(library.entryFiletype(entry) == AE_IFREG, !header.folder);
        std::array<uint8_t, 515> ours{};
        std::array<uint8_t, 515> theirs{};
        const size_t got = walk.ReadHead(header, ours);
        EXPECT_EQ(got, reader.ReadHead(theirs));
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(got), theirs.begin()));
        ++c.entries;
    }
    c.libarchiveEnded = reader.Next(entry) == platform::host::ArchiveStep::End;
    return c;
}

TEST(TarHeaders, TheWalkGivesLibarchivesEntriesOrLeavesTheTarToIt)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::create_directories(src + "/DIR");
    // 121 bytes with its file's name: ustar splits it into its prefix and name.
    const std::string deep = "a-folder-whose-name-is-long-enough/another-folder-of-some-length/and-a-third-one-too/and-a-fourth";
    std::filesystem::create_directories(src + "/" + deep);
    ASSERT_TRUE(RunTool("cd " + Quote(src) + " && printf 'one\\r\\n' > ONE.TXT && chmod 444 ONE.TXT && " +
                        "head -c 70000 /dev/zero | tr '\\0' x > DIR/BIG.TXT && : > EMPTY.TXT && " +
                        "printf 'IMD 1.18' > " + Quote(deep) + "/DISK.IMD && " +
                        "touch -d '1999-12-31 23:59:58 UTC' ONE.TXT DIR/BIG.TXT"));
    const std::string files = "ONE.TXT DIR EMPTY.TXT";
    const std::string top = Quote(deep.substr(0, deep.find('/')));
    const struct {
        const char* name;     // the tar's
        std::string options;  // tar's, for the files of src
        bool whole;           // the walk takes every header to the end
        size_t entries = 0;   // then: how many
    } cases[] = {
        {"ustar.tar", "--format=ustar " + files + " " + top, true, 9},
        {"gnu.tar", "--format=gnu " + files, true, 4},
        {"v7.tar", "--format=v7 " + files, true, 4},
        {"one-block.tar", "--format=gnu -b1 ONE.TXT", true, 1},
        {"long-name.tar", "--format=gnu ONE.TXT " + top, false},
        {"pax.tar", "--format=pax ONE.TXT DIR", false},
        {"link.tar", "--format=ustar ONE.TXT LINK", false},
        {"cafe.tar", "--format=ustar ONE.TXT CAF", false},  // CAF: CAFÉ.TXT in UTF-8, below
    };
    ASSERT_TRUE(RunTool("cd " + Quote(src) + " && ln -s ONE.TXT LINK && printf x > \"$(printf 'CAF\\303\\211.TXT')\""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string options = c.options;
        if (const size_t at = options.find("CAF"); at != std::string::npos)
            options.replace(at, options.size() - at, "\"$(printf 'CAF\\303\\211.TXT')\"");
        ASSERT_TRUE(RunTool("cd " + Quote(src) + " && tar -cf " + Quote(dir / c.name) + " " + options));
        const Compared compared = Compare(dir / c.name);
        if (c.whole) {
            EXPECT_EQ(compared.last, TarStep::End);
            EXPECT_TRUE(compared.libarchiveEnded);
            EXPECT_EQ(compared.entries, c.entries);
        } else {
            EXPECT_EQ(compared.last, TarStep::Unsure);
        }
    }
}

// Damage the walk leaves to libarchive: a header whose checksum does not match, a member
// that runs past the file's end, a zero block with more behind it.
TEST(TarHeaders, DamageIsLeftToLibarchive)
{
    MEMBER_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && printf 'one\\r\\n' > ONE.TXT && head -c 5000 /dev/zero > TWO.TXT && "
                        "tar --format=ustar -cf files.tar ONE.TXT TWO.TXT"));
    std::vector<uint8_t> tar = fat_test::ReadBytes(dir / "files.tar");
    ASSERT_GT(tar.size(), 4096u);
    const struct {
        const char* name;
        size_t keep;      // bytes of the tar kept
        size_t patchAt;   // a byte changed there (0: none)
    } cases[] = {
        {"checksum", tar.size(), 1024 + 20},
        {"cut in the member", 1024 + 512 + 2000, 0},
        {"zero block, then a header", tar.size(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(tar.begin(), tar.begin() + static_cast<std::ptrdiff_t>(c.keep));
        if (c.patchAt != 0)
            bytes[c.patchAt] ^= 0x01;
        // A zero block in place of ONE.TXT's header, its data and TWO.TXT behind it.
        if (std::string_view(c.name).starts_with("zero"))
            std::fill(bytes.begin(), bytes.begin() + 512, uint8_t{0});
        ASSERT_TRUE(fat_test::WriteFile(dir / "damaged.tar", std::string(bytes.begin(), bytes.end())));
        platform::host::HostFile file;
        ASSERT_TRUE(file.Open((dir / "damaged.tar").c_str()));
        TarHeaderWalk walk(file);
        TarHeader header;
        TarStep step = TarStep::Entry;
        size_t entries = 0;
        while ((step = walk.Next(header)) == TarStep::Entry)
            ++entries;
        EXPECT_EQ(step, TarStep::Unsure) << entries << " entries";
    }
}

}  // namespace
