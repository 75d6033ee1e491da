// Rebuilt sector images read as DOS reads a disk: by cylinder, head and sector number in
// the geometry of the boot sector's parameter block or of a BPB-less disk's media byte.
// ImageDisk files that dsktrans wrote are given an extra track, a ninth sector on every
// track of an eight-sector disk, or lose their last tracks, by a small writer here whose
// output dsktrans reads back; dsktrans writes the nine-sector disk as a Teledisk file too.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/host/drives/drive_backend.h"
#include "tests/platform/host/drives/fat_test_images.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using platform::RecordRead;
using platform::host::DriveContext;
using platform::host::DriveStatus;
using platform::host::OpenFile;

// One track record of an ImageDisk file, its sectors in the order stored.
struct ImdTrack {
    uint8_t mode = 5;
    uint8_t cylinder = 0;
    uint8_t head = 0;
    std::vector<uint8_t> numbers;
    std::vector<std::vector<uint8_t>> data;  // 512 bytes each
};

struct ImdFile {
    std::vector<uint8_t> header;  // the signature and comment, through 1Ah
    std::vector<ImdTrack> tracks;
};

// dsktrans's ImageDisk files: 512-byte sectors (size code 2) stored whole (01h) or as a
// fill (02h), no cylinder or head maps.
bool ParseImd(const std::vector<uint8_t>& bytes, ImdFile& out)
{
    size_t at = 0;
    while (at < bytes.size() && bytes[at] != 0x1A)
        ++at;
    if (at == bytes.size())
        return false;
    out.header.assign(bytes.begin(), bytes.begin() + static_cast<long>(at) + 1);
    for (++at; at < bytes.size();) {
        if (at + 5 > bytes.size() || bytes[at + 4] != 2 || (bytes[at + 2] & 0xC0) != 0)
            return false;
        ImdTrack t{bytes[at], bytes[at + 1], bytes[at + 2], {}, {}};
        const size_t count = bytes[at + 3];
        at += 5;
        t.numbers.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + count));
        at += count;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t type = bytes.at(at++);
            if (type == 1) {
                t.data.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 512));
                at += 512;
            } else if (type == 2) {
                t.data.emplace_back(512, bytes.at(at++));
            } else {
                return false;
            }
        }
        out.tracks.push_back(std::move(t));
    }
    return true;
}

std::vector<uint8_t> WriteImd(const ImdFile& imd)
{
    std::vector<uint8_t> out = imd.header;
    for (const ImdTrack& t : imd.tracks) {
        out.insert(out.end(), {t.mode, t.cylinder, t.head, static_cast<uint8_t>(t.numbers.size()), 2});
        out.insert(out.end(), t.numbers.begin(), t.numbers.end());
        for (const auto& sector : t.data) {
            out.push_back(1);
            out.insert(out.end(), sector.begin(), sector.end());
        }
    }
    return out;
}

// Every entry and each file's bytes, and the first record read that is neither full nor
// partial, as "<read N at BYTE>".
std::string Dump(const std::string& mapping)
{
    DriveContext context;
    auto drive = platform::host::MakeDriveBackend(mapping, context);
    const DriveStatus scanned = drive->Rescan();
    if (scanned != DriveStatus::Ok)
        return "<rescan " + std::to_string(static_cast<int>(scanned)) + ">";
    std::string out;
    std::vector<uint8_t> buffer(64 * 1024);
    for (size_t i = 0; i < drive->Entries().size(); ++i) {
        out.append(drive->Entries()[i].bytes.begin(), drive->Entries()[i].bytes.end());
        OpenFile file;
        file.buffer = buffer;
        if (drive->Open(i, file) != DriveStatus::Ok) {
            out += "<open>";
            continue;
        }
        std::array<uint8_t, 128> record{};
        uint64_t at = 0;
        for (RecordRead r; (r = drive->ReadRecord(file, record)) != RecordRead::EndOfFile; at += 128) {
            if (r != RecordRead::Full && r != RecordRead::Partial) {
                out += "<read " + std::to_string(static_cast<int>(r)) + " at " + std::to_string(at) + ">";
                break;
            }
            out.append(record.begin(), record.end());
        }
        (void)drive->Close(file);
    }
    return out;
}

// A floppy made by mkfs.fat and mcopy, with a small file and one that runs to the last
// tracks, and its ImageDisk file by dsktrans in the libdsk format `format`.
struct Floppy {
    TempDir dir;
    std::string raw = dir / "disk.img";
    std::string big = std::string(140 * 1024, 'b');
    std::vector<uint8_t> withBpb;  // the image before its boot sector was wiped
    bool Make(int kib, const std::string& options, const std::string& format, bool wipeBpb)
    {
        if (!fat_test::MakeImage(raw, 12, kib, options) || !fat_test::AddFile(dir, raw, "A.TXT", "small\r\n") ||
            !fat_test::AddFile(dir, raw, "BIG.TXT", big))
            return false;
        withBpb = fat_test::ReadBytes(raw);
        if (wipeBpb) {
            std::vector<uint8_t> bytes = withBpb;
            std::fill(bytes.begin(), bytes.begin() + 512, uint8_t{0xF6});
            bytes[0] = 0xEB;
            if (!fat_test::WriteBytes(raw, bytes))
                return false;
        }
        return RunTool("dsktrans -itype raw -otype imd -format " + format + " " + Quote(raw) + " " +
                       Quote(dir / "disk.imd") + " > /dev/null 2>&1");
    }
    // dsktrans's raw reading of an ImageDisk file in this floppy's format.
    std::vector<uint8_t> ReadBack(const std::string& imd, const std::string& format) const
    {
        const std::string back = dir / "back.img";
        std::filesystem::remove(back);
        (void)fat_test::Shell("dsktrans -stubborn -itype imd -otype raw -format " + format + " " + Quote(imd) + " " +
                              Quote(back) + " > /dev/null 2>&1");
        return fat_test::ReadBytes(back);
    }
};

TEST(SectorImage, ABpbLessDiskIsReadInItsMediaBytesGeometryWhateverLiesOutsideIt)
{
    FAT_TEST_NEEDS_TOOLS();
    Floppy floppy;
    ASSERT_TRUE(floppy.Make(160, "-M 0xFE -s 1 -r 64 -R 1 -f 2 -g 1/8", "ibm160", true));
    const std::string expected = Dump(floppy.raw);
    ASSERT_NE(expected.find("BIG     TXT"), std::string::npos) << "the raw image reads as today";
    ImdFile made;
    ASSERT_TRUE(ParseImd(fat_test::ReadBytes(floppy.dir / "disk.imd"), made));
    ASSERT_EQ(made.tracks.size(), 40u);
    ASSERT_EQ(Dump(floppy.dir / "disk.imd"), expected);
    struct Case {
        const char* name;
        void (*change)(ImdFile&);
    };
    const Case cases[] = {
        {"one more track of one sector",
         [](ImdFile& f) { f.tracks.push_back({5, 40, 0, {1}, {std::vector<uint8_t>(512, 0xE5)}}); }},
        {"nine sectors on every track",
         [](ImdFile& f) {
             for (ImdTrack& t : f.tracks) {
                 t.numbers.push_back(9);
                 t.data.emplace_back(512, 0x9A);
             }
         }},
        {"a second side",
         [](ImdFile& f) {
             const size_t n = f.tracks.size();
             for (size_t i = 0; i < n; ++i) {
                 ImdTrack other = f.tracks[i];
                 other.head = 1;
                 std::fill(other.data.begin(), other.data.end(), std::vector<uint8_t>(512, 0x11));
                 f.tracks.push_back(other);
             }
         }},
    };
    const std::vector<uint8_t> raw = fat_test::ReadBytes(floppy.raw);
    // dsktrans itself writes the disk with nine sectors a track (a 180 KB format of 40
    // tracks of nine) into a Teledisk and an ImageDisk file.
    std::vector<uint8_t> nine;
    for (size_t track = 0; track < 40; ++track) {
        nine.insert(nine.end(), raw.begin() + static_cast<long>(track * 4096),
                    raw.begin() + static_cast<long>((track + 1) * 4096));
        nine.insert(nine.end(), 512, 0x9A);
    }
    ASSERT_TRUE(fat_test::WriteBytes(floppy.dir / "nine.img", nine));
    for (const char* type : {"tele", "imd"}) {
        SCOPED_TRACE(type);
        const std::string file = floppy.dir / (std::string("nine.") + type);
        ASSERT_TRUE(RunTool("dsktrans -itype raw -otype " + std::string(type) + " -format pcw180 " +
                            Quote(floppy.dir / "nine.img") + " " + Quote(file) + " > /dev/null 2>&1"));
        EXPECT_EQ(Dump(file), expected);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImdFile changed = made;
        c.change(changed);
        const std::string imd = floppy.dir / "changed.imd";
        ASSERT_TRUE(fat_test::WriteBytes(imd, WriteImd(changed)));
        ASSERT_EQ(floppy.ReadBack(imd, "ibm160"), raw) << "dsktrans reads the disk the writer meant";
        EXPECT_EQ(Dump(imd), expected);
    }
}

// The imaging stopped before the last tracks: the boot sector, the FATs and the root are
// there, so the disk reads; a file's records in the lost tracks fail, the rest read.
TEST(SectorImage, AnImageThatLacksItsLastTracksReadsWhatItHolds)
{
    FAT_TEST_NEEDS_TOOLS();
    struct Case {
        const char* name;
        int kib;
        const char* options;
        const char* format;
        bool wipeBpb;
        uint32_t sectorsPerCylinder;
        uint32_t keptCylinders;
    };
    const Case cases[] = {
        {"a BPB-less 160 KB disk", 160, "-M 0xFE -s 1 -r 64 -R 1 -f 2 -g 1/8", "ibm160", true, 8, 20},
        {"a 360 KB disk", 360, "", "ibm360", false, 18, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floppy floppy;
        ASSERT_TRUE(floppy.Make(c.kib, c.options, c.format, c.wipeBpb));
        ImdFile imd;
        ASSERT_TRUE(ParseImd(fat_test::ReadBytes(floppy.dir / "disk.imd"), imd));
        std::erase_if(imd.tracks, [&](const ImdTrack& t) { return t.cylinder >= c.keptCylinders; });
        const std::string cut = floppy.dir / "cut.imd";
        ASSERT_TRUE(fat_test::WriteBytes(cut, WriteImd(imd)));
        const std::vector<uint8_t> raw = fat_test::ReadBytes(floppy.raw);
        const size_t kept = size_t{c.keptCylinders} * c.sectorsPerCylinder * 512;
        const std::vector<uint8_t> back = floppy.ReadBack(cut, c.format);
        ASSERT_GE(back.size(), kept);
        ASSERT_TRUE(std::equal(raw.begin(), raw.begin() + static_cast<long>(kept), back.begin()))
            << "dsktrans reads the tracks the writer kept";
        // Where BIG.TXT's bytes leave the kept tracks (mcopy writes its clusters in a row).
        const fat_test::Layout layout = fat_test::ReadLayout(floppy.withBpb);
        const uint64_t entry = fat_test::FindEntry(raw, layout.root, "BIG     TXT");
        const uint64_t start = layout.data + uint64_t{platform::Get16(&raw[entry + 26]) - 2u} * layout.clusterBytes;
        const uint64_t readable = kept - start;
        const std::string dump = Dump(cut);
        const std::string small = "A       TXT";
        ASSERT_EQ(dump.substr(0, small.size()), small) << dump.substr(0, 80);
        EXPECT_NE(dump.find("small\r\n"), std::string::npos);
        const size_t big = dump.find("BIG     TXT");
        ASSERT_NE(big, std::string::npos);
        const std::string expectedBig = "BIG     TXT" + std::string(dump, big + 11, 21) +
                                        floppy.big.substr(0, readable) + "<read " +
                                        std::to_string(static_cast<int>(RecordRead::ReadFailure)) + " at " +
                                        std::to_string(readable) + ">";
        EXPECT_EQ(dump.substr(big), expectedBig);
    }
}

}  // namespace
