// Which members of an archive the look for disk images reads, at the edge of each kind:
// the smallest image of each (an ImageDisk signature of 4 bytes, a Teledisk header of
// 12, an MBR with a one-sector FAT partition in 1,024 bytes, a bare FAT volume of four
// 512-byte sectors) is found in a zip, a 7z and a tar written by their own tools, and
// the same bytes one shorter are not an image: under 4 bytes the member is not read at
// all, under 1,024 only its first 12 bytes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/image/image_formats.h"
#include "platform/host/drives/image/td0_image.h"
#include "platform/host/drives/members/packed_members.h"
#include "platform/host/drives/members/zip_members.h"
#include "tests/platform/host/drives/members/member_test_files.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;

// What the look was handed, by the member's size: how many first bytes it saw.
std::map<uint64_t, size_t> looked;

bool CountingIsImage(std::span<const uint8_t> head, uint64_t size)
{
    looked[size] = head.size();
    return platform::host::IsDiskImageHead(head, size);
}

std::string Teledisk()
{
    std::array<uint8_t, 12> h{'T', 'D', 0, 0, 21, 0, 0, 0, 0, 0, 0, 0};
    const uint16_t crc = platform::host::Td0Crc(std::span(h).first(10));
    h[10] = static_cast<uint8_t>(crc);
    h[11] = static_cast<uint8_t>(crc >> 8);
    return {h.begin(), h.end()};
}

// 1,024 bytes: an MBR whose one partition (type 01h) is sector 1.
std::string Mbr()
{
    std::string s(1024, '\0');
    s[446 + 4] = 0x01;
    s[446 + 8] = 1;
    s[446 + 12] = 1;
    s[510] = 0x55;
    s[511] = static_cast<char>(0xAA);
    return s;
}

// 2,048 bytes: a FAT12 volume of a boot sector, a FAT sector, a root sector of 16
// entries and one cluster of one sector.
std::string BareFat()
{
    std::string s(2048, '\0');
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02, 1, 1, 0, 1, 16, 0, 4,
                            0,    0xF8, 1,    0};
    std::copy(std::begin(boot), std::end(boot), s.begin());
    s[510] = 0x55;
    s[511] = static_cast<char>(0xAA);
    return s;
}

struct Case {
    const char* name;  // the member's
    std::string bytes;
    bool image;
    size_t looked;  // first bytes the look saw; 0: not read
};

TEST(ImageLook, TheSmallestImageOfEachKindIsFoundAndOneByteLessIsNot)
{
    MEMBER_TEST_NEEDS_TOOLS();
    static_assert(platform::host::kLeastImageBytes == 4 && platform::host::kLeastFatImageBytes == 1024);
    const std::string mbr = Mbr();
    const std::string fat = BareFat();
    const std::vector<Case> cases = {
        {"IMD4.IMD", "IMD ", true, 4},
        {"IMD3.IMD", "IMD", false, 0},
        {"TD12.TD0", Teledisk(), true, 12},
        {"TD11.TD0", Teledisk().substr(0, 11), false, 11},
        {"MBR1024.IMG", mbr, true, 515},
        {"MBR1023.IMG", mbr.substr(0, 1023), false, 12},
        {"FAT2048.IMG", fat, true, 515},
        {"FAT2047.IMG", fat.substr(0, 2047), false, 515},
    };
    TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::create_directories(src);
    std::string names;
    for (const Case& c : cases) {
        ASSERT_TRUE(fat_test::WriteFile(src + "/" + c.name, c.bytes));
        names += std::string(" ") + c.name;
    }
    ASSERT_TRUE(RunTool("cd " + Quote(src) + " && zip -q ../a.zip" + names + " && 7zz a -bd -bso0 ../a.7z" + names +
                        " && tar -cf ../a.tar" + names));
    for (const char* archive : {"a.zip", "a.7z", "a.tar"}) {
        SCOPED_TRACE(archive);
        std::unique_ptr<platform::host::MemberSource> source;
        if (std::string_view(archive) == "a.zip")
            source = std::make_unique<platform::host::ZipSource>();
        else
            source = std::make_unique<platform::host::PackedSource>();
        source->LookForImages({platform::host::DiskImageHeadBytes, CountingIsImage}, 100);
        platform::host::HostFile file;
        ASSERT_TRUE(file.Open((dir / archive).c_str()));
        platform::host::MemberList list;
        looked.clear();
        ASSERT_TRUE(source->List(file, list));
        std::vector<std::string> found;
        for (const auto& member : source->Disks().members)
            found.push_back(member.name);
        std::vector<std::string> images;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.image)
                images.emplace_back(c.name);
            const auto it = looked.find(c.bytes.size());
            EXPECT_EQ(it == looked.end() ? 0 : it->second, c.looked);
        }
        // 7zz stores the members by name, the others in the order given.
        std::sort(found.begin(), found.end());
        std::sort(images.begin(), images.end());
        EXPECT_EQ(found, images);
    }
}

}  // namespace
