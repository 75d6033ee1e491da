// Tests of the FAT volume reader against images made by mkfs.fat and filled by mtools:
// the root as mdir and mattrib see it, files read record by record, MBR partitions,
// and damaged boot sectors and chains that must give errors, never hangs or crashes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/image/fat_volume.h"
#include "tests/platform/host/drives/fat_test_images.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using platform::DirEntry;
using platform::RecordRead;
using platform::host::EntryKind;
using platform::host::FatFile;
using platform::host::FatStatus;
using platform::host::FatVolume;
using platform::host::MountResult;

std::string NameOf(const DirEntry& e) { return std::string(e.bytes.begin(), e.bytes.begin() + 11); }

// Every entry in use, in directory order, and how the walk ended.
struct Listing {
    std::vector<DirEntry> entries;
    int deleted = 0;
    int longNames = 0;
    FatStatus end = FatStatus::Ok;
};

Listing ListRoot(FatVolume& volume)
{
    Listing listing;
    DirEntry entry;
    for (uint32_t slot = 0;; ++slot) {
        listing.end = volume.ReadRootEntry(slot, entry);
        if (listing.end != FatStatus::Ok)
            return listing;
        switch (platform::host::PrepareEntry(entry)) {
        case EntryKind::InUse: listing.entries.push_back(entry); break;
        case EntryKind::Deleted: ++listing.deleted; break;
        case EntryKind::LongName: ++listing.longNames; break;
        }
    }
}

const DirEntry* Find(const Listing& listing, const std::string& name11)
{
    for (const auto& e : listing.entries)
        if (NameOf(e) == name11)
            return &e;
    return nullptr;
}

// mdir's view: name11 -> "size date hh:mm" for every entry it lists.
std::map<std::string, std::string> MdirView(const std::string& image)
{
    std::map<std::string, std::string> view;
    std::istringstream lines(fat_test::Shell("mdir -a -i " + Quote(image) + " ::"));
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Directory for", 0) == 0) {
            inList = true;
            continue;
        }
        if (!inList || line.size() < 13 || line[0] == ' ')
            continue;
        std::istringstream rest(line.substr(12));
        std::string size, date, time;
        rest >> size >> date >> time;
        view[line.substr(0, 8) + line.substr(9, 3)] = size + " " + date + " " + time;
    }
    return view;
}

std::string OurView(const DirEntry& e)
{
    char text[64];
    const bool dir = (e.Attribute() & platform::kAttrDirectory) != 0;
    std::snprintf(text, sizeof text, "%s %04d-%02d-%02d %d:%02d", dir ? "<DIR>" : std::to_string(e.Size()).c_str(),
                  1980 + platform::DateYearsSince1980(e.Date()), platform::DateMonth(e.Date()),
                  platform::DateDay(e.Date()), platform::TimeHour(e.Time()), platform::TimeMinute(e.Time()));
    return text;
}

// mattrib's view: name11 -> attribute bits, from its "  A  SH  R  ::/NAME" lines.
uint8_t MattribBits(const std::string& image, const std::string& dosName)
{
    const std::string line = fat_test::Shell("mattrib -i " + Quote(image) + " " + Quote("::" + dosName));
    const std::string flags = line.substr(0, line.find("::"));
    uint8_t bits = 0;
    if (flags.find('A') != std::string::npos) bits |= platform::kAttrArchive;
    if (flags.find('R') != std::string::npos) bits |= platform::kAttrReadOnly;
    if (flags.find('S') != std::string::npos) bits |= platform::kAttrSystem;
    if (flags.find('H') != std::string::npos) bits |= platform::kAttrHidden;
    return bits;
}

bool FillImage(const TempDir& dir, const std::string& image, int manyFiles)
{
    const std::string many = dir / "many";
    std::filesystem::create_directory(many);
    std::string names;
    for (int i = 0; i < manyFiles; ++i) {
        // Appended, not a short literal + a temporary string: GCC 12 at -O2 reports a false
        // -Wrestrict inside that operator+.
        const std::string name = std::string("F").append(std::to_string(100 + i)).append(".TXT");
        fat_test::WriteFile(many + "/" + name, std::string(static_cast<size_t>(i), 'x'));
        names.append(" ").append(Quote(many + "/" + name));
    }
    return fat_test::AddFile(dir, image, "HELLO.TXT", "hello\n", "1991-05-06 07:08:09") &&
           fat_test::AddFile(dir, image, "IO.SYS", "system", "1987-12-31 23:59:58", "+h +s") &&
           fat_test::AddFile(dir, image, "READ.ME", "ro", "2001-02-03 04:05:06", "+r") &&
           fat_test::AddFile(dir, image, "SYSTEM.DAT", "s", "1999-09-09 09:09:10", "+s") &&
           fat_test::AddFile(dir, image, "a long name.txt", "long", "2010-10-10 10:10:10") &&
           RunTool("mmd -i " + Quote(image) + " ::SUB") && RunTool("mlabel -i " + Quote(image) + " ::DISKLABEL") &&
           (manyFiles == 0 || RunTool("mcopy -m -i " + Quote(image) + names + " ::"));
}

TEST(FatVolume, ListsTheRootAsMdirAndMattribSeeIt)
{
    FAT_TEST_NEEDS_TOOLS();
    struct Case {
        const char* name;
        int bits;
        int kib;
        const char* options;
        platform::host::FatType type;
    };
    const Case cases[] = {
        {"FAT12 floppy", 12, 1440, "", platform::host::FatType::Fat12},
        {"FAT16", 16, 16384, "", platform::host::FatType::Fat16},
        {"FAT16, 4096-byte sectors", 16, 20000, "-S 4096 -s 1", platform::host::FatType::Fat16},
        {"FAT32, root over several clusters", 32, 40000, "-s 1", platform::host::FatType::Fat32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir / "disk.img";
        ASSERT_TRUE(fat_test::MakeImage(image, c.bits, c.kib, c.options));
        ASSERT_TRUE(FillImage(dir, image, 40));

        platform::host::HostFile file;
        ASSERT_TRUE(file.Open(image.c_str()));
        FatVolume volume;
        ASSERT_EQ(volume.Mount(file), MountResult::Mounted);
        EXPECT_EQ(volume.Geometry().type, c.type);
        const Listing listing = ListRoot(volume);
        EXPECT_EQ(listing.end, FatStatus::End);
        EXPECT_GT(listing.longNames, 0) << "the long name's extra entries are not entries";

        const auto mdir = MdirView(image);
        std::set<std::string> ours;
        for (const auto& e : listing.entries) {
            if ((e.Attribute() & platform::kAttrVolume) != 0) {
                EXPECT_EQ(NameOf(e), "DISKLABEL  ");
                continue;
            }
            ours.insert(NameOf(e));
            ASSERT_TRUE(mdir.count(NameOf(e))) << NameOf(e);
            EXPECT_EQ(OurView(e), mdir.at(NameOf(e))) << NameOf(e);
        }
        EXPECT_EQ(ours.size(), mdir.size());
        EXPECT_EQ(ours.size(), 46u);

        const DirEntry* hello = Find(listing, "HELLO   TXT");
        ASSERT_NE(hello, nullptr);
        EXPECT_EQ(hello->Date(), platform::PackDate(1991, 5, 6));
        EXPECT_EQ(hello->Time(), platform::PackTime(7, 8, 8));
        for (const char* name : {"HELLO.TXT", "IO.SYS", "READ.ME", "SYSTEM.DAT"}) {
            std::string name11 = std::string(name).substr(0, std::string(name).find('.'));
            name11.resize(8, ' ');
            name11 += std::string(name).substr(std::string(name).find('.') + 1);
            name11.resize(11, ' ');
            const DirEntry* e = Find(listing, name11);
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e->Attribute(), MattribBits(image, name)) << name;
        }
    }
}

// All of a file through ReadRecord, checking that a short last record is NUL-filled.
std::string ReadAll(FatVolume& volume, FatFile& file, std::vector<RecordRead>& results)
{
    std::string bytes;
    std::array<uint8_t, 128> record{};
    for (uint32_t r = 0; r < 100000; ++r) {
        record.fill(0xAA);
        const RecordRead result = volume.ReadRecord(file, r, record);
        results.push_back(result);
        if (result != RecordRead::Full && result != RecordRead::Partial)
            break;
        size_t used = record.size();
        if (result == RecordRead::Partial)
            while (used > 0 && record[used - 1] == 0)
                --used;
        bytes.append(record.begin(), record.begin() + static_cast<long>(used));
    }
    return bytes;
}

std::string Pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('A' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

TEST(FatVolume, ReadsFilesByTheirChainsInRecords)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    // A hole left by a deleted file makes FRAG.TXT's chain jump over A3.TXT.
    for (const char* name : {"A1.TXT", "A2.TXT", "A3.TXT"})
        ASSERT_TRUE(fat_test::AddFile(dir, image, name, Pattern(600, 1)));
    ASSERT_TRUE(RunTool("mdel -i " + Quote(image) + " ::A2.TXT"));
    struct Case {
        const char* name;
        size_t size;
        size_t fullRecords;
        bool partial;
    };
    const Case cases[] = {
        {"FRAG.TXT", 3000, 23, true}, {"EMPTY.TXT", 0, 0, false}, {"ONE.TXT", 1, 0, true},
        {"R127.TXT", 127, 0, true},   {"R128.TXT", 128, 1, false}, {"R129.TXT", 129, 1, true},
        {"BIG.TXT", 70000, 546, true},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(fat_test::AddFile(dir, image, c.name, Pattern(c.size, static_cast<int>(c.size))));
    const std::string chain = fat_test::Shell("mshowfat -i " + Quote(image) + " ::FRAG.TXT");
    ASSERT_GT(std::count(chain.begin(), chain.end(), '<'), 1) << "FRAG.TXT is not fragmented: " << chain;

    fat_test::MemoryImage memory(fat_test::ReadBytes(image));
    FatVolume volume;
    ASSERT_EQ(volume.Mount(memory), MountResult::Mounted);
    const Listing listing = ListRoot(volume);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name11 = std::string(c.name).substr(0, std::string(c.name).find('.'));
        name11.resize(8, ' ');
        const DirEntry* entry = Find(listing, name11 + "TXT");
        ASSERT_NE(entry, nullptr);
        FatFile file;
        ASSERT_EQ(volume.OpenFile(*entry, file), FatStatus::Ok);
        std::vector<RecordRead> results;
        const std::string bytes = ReadAll(volume, file, results);
        EXPECT_TRUE(bytes == Pattern(c.size, static_cast<int>(c.size))) << "read " << bytes.size() << " bytes";
        std::vector<RecordRead> expected(c.fullRecords, RecordRead::Full);
        if (c.partial)
            expected.push_back(RecordRead::Partial);
        expected.push_back(RecordRead::EndOfFile);
        EXPECT_EQ(results, expected);
        // Going back to the start walks the chain again from its first cluster.
        std::array<uint8_t, 128> record{};
        if (c.size > 0) {
            EXPECT_NE(volume.ReadRecord(file, 0, record), RecordRead::EndOfFile);
            EXPECT_EQ(record[0], static_cast<uint8_t>(Pattern(1, static_cast<int>(c.size))[0]));
        }
    }
}

// A file opened on one mount is stale after the next: a changed disk.
TEST(FatVolume, AFileOfAnEarlierMountIsADiskError)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "A.TXT", "abc"));
    fat_test::MemoryImage memory(fat_test::ReadBytes(image));
    FatVolume volume;
    ASSERT_EQ(volume.Mount(memory), MountResult::Mounted);
    const Listing listing = ListRoot(volume);
    ASSERT_EQ(listing.entries.size(), 1u);
    FatFile file;
    ASSERT_EQ(volume.OpenFile(listing.entries[0], file), FatStatus::Ok);
    ASSERT_EQ(volume.Mount(memory), MountResult::Mounted);
    std::array<uint8_t, 128> record{};
    EXPECT_EQ(volume.ReadRecord(file, 0, record), RecordRead::DiskError);
}

// An MBR with partitions of type 83h, then 06h, in a 4 MiB image; the FAT volume sits at 1 MiB.
std::vector<uint8_t> PartitionTable(uint8_t firstType, uint8_t secondType, uint32_t secondSectors)
{
    std::vector<uint8_t> mbr(512, 0);
    uint8_t* e = &mbr[446];
    e[4] = firstType;
    platform::Put32(e + 8, 64);
    platform::Put32(e + 12, 100);
    e += 16;
    e[4] = secondType;
    platform::Put32(e + 8, 2048);
    platform::Put32(e + 12, secondSectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return mbr;
}

TEST(FatVolume, FindsTheFirstFatPartitionOfAnMbrImage)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(RunTool("truncate -s 4M " + Quote(image)));
    ASSERT_TRUE(RunTool("mkfs.fat --offset 2048 -F 12 " + Quote(image) + " 1440"));
    ASSERT_TRUE(RunTool("echo inside > " + Quote(dir / "in.txt") + " && mcopy -i " + Quote(image + "@@1M") + " " +
                    Quote(dir / "in.txt") + " ::INSIDE.TXT"));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    struct Case {
        const char* name;
        uint8_t firstType;
        uint8_t secondType;
        uint32_t secondSectors;
        MountResult result;
    };
    const Case cases[] = {
        {"Linux, then FAT16 <32M", 0x83, 0x04, 2880, MountResult::Mounted},
        {"Linux, then FAT16B", 0x83, 0x06, 2880, MountResult::Mounted},
        {"FAT32 LBA", 0x0C, 0x00, 0, MountResult::NotFat},  // its start is not a boot sector
        {"GPT protective", 0xEE, 0x06, 2880, MountResult::GptDisk},
        {"no FAT type", 0x83, 0x07, 2880, MountResult::NotFat},
        {"partition past the image", 0x83, 0x06, 8192, MountResult::NotFat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> mbr = PartitionTable(c.firstType, c.secondType, c.secondSectors);
        std::copy(mbr.begin(), mbr.end(), bytes.begin());
        fat_test::MemoryImage memory(bytes);
        FatVolume volume;
        ASSERT_EQ(volume.Mount(memory), c.result);
        if (c.result != MountResult::Mounted)
            continue;
        EXPECT_EQ(volume.Geometry().volumeOffset, 1024u * 1024u);
        const Listing listing = ListRoot(volume);
        ASSERT_EQ(listing.entries.size(), 1u);
        FatFile file;
        ASSERT_EQ(volume.OpenFile(listing.entries[0], file), FatStatus::Ok);
        std::vector<RecordRead> results;
        EXPECT_EQ(ReadAll(volume, file, results), "inside\n");
    }
}

TEST(FatVolume, RefusesBootSectorsThatDoNotDescribeAVolume)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    const std::vector<uint8_t> intact = fat_test::ReadBytes(image);
    struct Case {
        const char* name;
        size_t offset;
        int width;  // 1 or 2 bytes
        uint16_t value;
        const char* why;  // what the refusal says
    };
    const char* const noBpb = "no FAT boot sector and no partition (the first FAT byte is 00h)";
    const Case cases[] = {
        {"256-byte sectors", 11, 2, 256, "the boot sector's sector size of 256 bytes is not 512 to 4096"},
        {"1536-byte sectors", 11, 2, 1536, noBpb},
        {"8192-byte sectors", 11, 2, 8192, noBpb},
        {"no sectors per cluster", 13, 1, 0, noBpb},
        {"3 sectors per cluster", 13, 1, 3, noBpb},
        {"no reserved sectors", 14, 2, 0, noBpb},
        {"no FAT", 16, 1, 0, noBpb},
        {"no root entries", 17, 2, 0, "the boot sector states 0 root entries for a FAT12 volume"},
        {"more sectors than the image", 19, 2, 2881,
         "the boot sector's 2881 sectors of 512 bytes run past the volume's 1474560 bytes"},
        {"a FAT too small for the clusters", 22, 2, 1, "the boot sector's FATs of 1 sectors cannot hold its"},
        {"no FAT sectors", 22, 2, 0, "the boot sector's 2880 sectors leave no room for data"},
    };
    {
        fat_test::MemoryImage memory(intact);
        FatVolume volume;
        ASSERT_EQ(volume.Mount(memory), MountResult::Mounted) << "the intact image";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fat_test::MemoryImage memory(intact);
        memory.bytes[c.offset] = static_cast<uint8_t>(c.value);
        if (c.width == 2)
            memory.bytes[c.offset + 1] = static_cast<uint8_t>(c.value >> 8);
        // A FAT without a media byte, so that no DOS 1.x layout stands in for the BPB
        // (the BPB fallback has tests of its own).
        memory.bytes[512] = 0;
        FatVolume volume;
        EXPECT_EQ(volume.Mount(memory), MountResult::NotFat);
        EXPECT_NE(volume.Refusal().find(c.why), std::string_view::npos) << volume.Refusal();
        DirEntry entry;
        EXPECT_EQ(volume.ReadRootEntry(0, entry), FatStatus::Damaged);
    }
    for (size_t size : {size_t{0}, size_t{511}, intact.size() - 512}) {
        SCOPED_TRACE("image cut to " + std::to_string(size) + " bytes");
        fat_test::MemoryImage memory(std::vector<uint8_t>(intact.begin(), intact.begin() + static_cast<long>(size)));
        FatVolume volume;
        EXPECT_EQ(volume.Mount(memory), MountResult::NotFat);
    }
}

TEST(FatVolume, DamagedChainsAreErrorsNeverHangs)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "BIG.TXT", Pattern(2500, 0)));  // clusters 2-6
    const std::vector<uint8_t> intact = fat_test::ReadBytes(image);
    const fat_test::Layout layout = fat_test::ReadLayout(intact);
    const uint64_t entryAt = fat_test::FindEntry(intact, layout.root, "BIG     TXT");
    ASSERT_EQ(platform::Get16(&intact[entryAt + 26]), 2);
    struct Case {
        const char* name;
        uint32_t cluster;  // FAT entry to set, or 0 for none
        uint16_t value;
        uint16_t firstCluster;  // entry's first cluster, 0xFFFF: unchanged
        uint32_t size;          // entry's size, 0: unchanged
    };
    const Case cases[] = {
        {"a cluster linked to itself", 4, 4, 0xFFFF, 0},
        {"the last cluster linked to the first", 6, 2, 0xFFFF, 0},
        {"a link past the last cluster", 3, 0xFF0, 0xFFFF, 0},
        {"a free cluster in the chain", 3, 0x000, 0xFFFF, 0},
        {"a reserved value in the chain", 3, 0x001, 0xFFFF, 0},
        {"a bad cluster in the chain", 3, 0xFF7, 0xFFFF, 0},
        {"a size beyond the chain", 0, 0, 0xFFFF, 2500 + 5 * 512},
        {"a first cluster past the volume", 0, 0, 4000, 0},
        {"a first cluster of 1", 0, 0, 1, 0},
        {"a size with no cluster", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fat_test::MemoryImage memory(intact);
        if (c.cluster != 0)
            fat_test::SetFat12(memory.bytes, layout.fat, c.cluster, c.value);
        if (c.firstCluster != 0xFFFF)
            platform::Put16(&memory.bytes[entryAt + 26], c.firstCluster);
        if (c.size != 0)
            platform::Put32(&memory.bytes[entryAt + 28], c.size);
        FatVolume volume;
        ASSERT_EQ(volume.Mount(memory), MountResult::Mounted);
        const Listing listing = ListRoot(volume);
        ASSERT_EQ(listing.entries.size(), 1u);
        FatFile file;
        EXPECT_EQ(volume.OpenFile(listing.entries[0], file), FatStatus::Damaged);
    }
}

TEST(FatVolume, EntriesReachTheCallerAsStored)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 1440));
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
        ASSERT_TRUE(fat_test::AddFile(dir, image, name, "x"));
    ASSERT_TRUE(RunTool("mdel -i " + Quote(image) + " ::C.TXT"));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    const fat_test::Layout layout = fat_test::ReadLayout(bytes);
    const uint64_t a = fat_test::FindEntry(bytes, layout.root, "A       TXT");
    const uint64_t b = fat_test::FindEntry(bytes, layout.root, "B       TXT");
    const uint64_t d = fat_test::FindEntry(bytes, layout.root, "D       TXT");
    platform::Put16(&bytes[a + 22], 0xFFFF);  // hour 31, minute 63, second 62
    platform::Put16(&bytes[a + 24], 0x01A0);  // 1980, month 13, day 0
    bytes[b] = 0x05;                          // a name that begins with E5h
    bytes[d] = 0x00;                          // the directory ends here, before E.TXT
    fat_test::MemoryImage memory(bytes);
    FatVolume volume;
    ASSERT_EQ(volume.Mount(memory), MountResult::Mounted);
    const Listing listing = ListRoot(volume);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.deleted, 1);
    EXPECT_EQ(listing.end, FatStatus::End);
    EXPECT_EQ(NameOf(listing.entries[0]), "A       TXT");
    EXPECT_EQ(listing.entries[0].Time(), 0xFFFF);
    EXPECT_EQ(listing.entries[0].Date(), 0x01A0);
    EXPECT_EQ(NameOf(listing.entries[1]), "\xE5       TXT");
}

TEST(FatVolume, ABrokenRootChainEndsTheListingWithAnError)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 32, 40000, "-s 1"));
    ASSERT_TRUE(FillImage(dir, image, 40));
    const std::vector<uint8_t> intact = fat_test::ReadBytes(image);
    const fat_test::Layout layout = fat_test::ReadLayout(intact);
    const uint32_t root = platform::Get32(&intact[44]);
    for (uint32_t link : {root, 0u, 0x0FFFFFF7u, 0x0FFFFF00u}) {
        SCOPED_TRACE("root's first cluster linked to " + std::to_string(link));
        fat_test::MemoryImage memory(intact);
        platform::Put32(&memory.bytes[layout.fat + 4 * root], link);
        FatVolume volume;
        ASSERT_EQ(volume.Mount(memory), MountResult::Mounted);
        EXPECT_EQ(ListRoot(volume).end, FatStatus::Damaged);
    }
}

TEST(HostFile, OpensRegularFilesOnly)
{
    TempDir dir;
    platform::host::HostFile file;
    EXPECT_FALSE(file.Open((dir / "missing.img").c_str()));
    EXPECT_FALSE(file.Open(dir.path.c_str()));
    ASSERT_TRUE(fat_test::WriteFile(dir / "short.img", "abc"));
    ASSERT_TRUE(file.Open((dir / "short.img").c_str()));
    EXPECT_EQ(file.Size(), 3u);
    std::array<uint8_t, 4> four{};
    EXPECT_FALSE(file.ReadAt(0, four)) << "a read past the end";
    EXPECT_TRUE(file.ReadAt(1, std::span(four.data(), 2)));
    EXPECT_EQ(four[1], 'c');
}

}  // namespace
