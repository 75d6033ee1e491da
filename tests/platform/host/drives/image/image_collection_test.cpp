// Collections as they are found: every form of the same three disks (archives of
// images, compressed images, ImageDisk and Teledisk files, an @LIST line naming an
// archive) catalogued by ARKIV byte for byte as the raw images are; DOS 1.x floppies;
// sectors without data or with a data error; damaged and hostile containers as disks
// that cannot be read; a member decoded only as far as the drive reads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <lzma.h>
#include <zlib.h>

#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/image/image_formats.h"
#include "platform/host/drives/archives/dictionary_bound.h"
#include "platform/host/drives/drive_backend.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/image/image_drive.h"
#include "platform/host/drives/drive_factory.h"
#include "platform/host/drives/image/image_source.h"
#include "platform/host/drives/members/member_drive.h"
#include "platform/host/drives/image/td0_image.h"
#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/platform/host/drives/archives/seven_zip_writer.h"
#include "tests/platform/host/drives/image/image_forms.h"

namespace {

using fat_test::Escaped;
using fat_test::ListingBody;
using fat_test::MakeThreeDisks;
using fat_test::Quote;
using fat_test::ArkivOnDriveA;
using fat_test::RunTool;
using fat_test::TempDir;
using seven_zip_test::SevenZipNumber;
using seven_zip_test::SevenZipOf;
using platform::RecordRead;
using platform::host::DriveContext;
using platform::host::DriveStatus;
using platform::host::OpenFile;

bool HaveContainerTools()
{
    int status = 0;
    fat_test::Shell("command -v zip && command -v 7zz && command -v zstd && command -v xz && command -v bzip2 && "
                    "command -v dsktrans",
                    &status);
    return status == 0;
}

#define COLLECTION_TEST_NEEDS_TOOLS()                                                                         \
    do {                                                                                                      \
        FAT_TEST_NEEDS_TOOLS();                                                                               \
        if (!HaveContainerTools())                                                                            \
            GTEST_FAIL() << "zip, 7zz, zstd, xz, bzip2 or dsktrans missing: run .ci/setup (zip, 7zip, zstd, " \
                            "xz-utils, bzip2, libdsk-utils)";                                                 \
    } while (0)

// Every entry of the disk in the drive and each file's bytes, or the statuses met: what
// a reader of the drive sees, for comparing forms and for damaged inputs. A damaged
// archive of files may state members of gigabytes: the dump ends at 64 MiB.
std::string Dump(platform::host::DriveBackend& drive)
{
    const DriveStatus scanned = drive.Rescan();
    if (scanned != DriveStatus::Ok)
        return "<rescan " + std::to_string(static_cast<int>(scanned)) + ">";
    std::string out;
    const auto entries = drive.Entries();
    // The open file's buffer, as the file services lend every drive one.
    std::vector<uint8_t> buffer(64 * 1024);
    for (size_t i = 0; i < entries.size(); ++i) {
        out.append(entries[i].bytes.begin(), entries[i].bytes.end());
        OpenFile file;
        file.buffer = buffer;
        const DriveStatus opened = drive.Open(i, file);
        if (opened != DriveStatus::Ok) {
            out += "<open " + std::to_string(static_cast<int>(opened)) + ">";
            continue;
        }
        std::array<uint8_t, 128> record{};
        for (RecordRead r; (r = drive.ReadRecord(file, record)) != RecordRead::EndOfFile;) {
            if (r != RecordRead::Full && r != RecordRead::Partial) {
                out += "<read " + std::to_string(static_cast<int>(r)) + ">";
                break;
            }
            if (out.size() > (64u << 20)) {
                out += "<long>";
                break;
            }
            out.append(record.begin(), record.end());
        }
        (void)drive.Close(file);
    }
    return out;
}

std::string DumpMapping(const std::string& mapping)
{
    DriveContext context;
    auto drive = platform::host::MakeDriveBackend(mapping, context);
    return drive != nullptr ? Dump(*drive) : "<no image drive>";
}

std::vector<uint8_t> Td0AdvancedOf(const std::string& td0) { return image_forms::Td0Advanced(fat_test::ReadBytes(td0)); }

// dir/disks/d1-3 in every form; the mapping of each, by name.
std::map<std::string, std::string> MakeForms(const TempDir& dir)
{
    const std::string d = Quote(dir / "disks");
    const std::string in = "cd " + d + " && ";
    RunTool(in + "zip -q set.zip d1.img d2.img d3.img");
    RunTool(in + "7zz a -bd -bso0 set.7z d1.img d2.img d3.img");
    RunTool(in + "tar cf set.tar d1.img d2.img d3.img");
    RunTool(in + "tar czf set.tgz d1.img d2.img d3.img");
    RunTool(in + "tar cJf set.txz d1.img d2.img d3.img");
    RunTool(in + "tar --zstd -cf set.tzst d1.img d2.img d3.img");
    RunTool(in + "tar cjf set.tbz d1.img d2.img d3.img");
    // Tars written before ustar: told by their headers' checksums, bare and compressed.
    RunTool(in + "tar --format=v7 -cf set.v7.tar d1.img d2.img d3.img");
    RunTool(in + "tar --format=v7 -czf set.v7.tgz d1.img d2.img d3.img");
    // A zip holding a file that is no image between the images: it is passed over.
    RunTool(in + "echo not a disk > readme.txt && zip -q mixed.zip d2.img readme.txt d3.img");
    for (int n = 1; n <= 3; ++n) {
        const std::string img = "d" + std::to_string(n) + ".img";
        const std::string stem = "d" + std::to_string(n);
        RunTool(in + "gzip -k " + img + " && xz -k " + img + " && zstd -q " + img + " && bzip2 -k " + img);
        RunTool(in + "dsktrans -itype raw -otype imd " + img + " " + stem + ".imd > /dev/null 2>&1");
        RunTool(in + "dsktrans -itype raw -otype tele " + img + " " + stem + ".td0 > /dev/null 2>&1");
        fat_test::WriteBytes(dir / ("disks/" + stem + ".adv"), Td0AdvancedOf(dir / ("disks/" + stem + ".td0")));
    }
    std::map<std::string, std::string> forms;
    for (const char* archive :
         {"set.zip", "set.7z", "set.tar", "set.tgz", "set.txz", "set.tzst", "set.tbz", "set.v7.tar", "set.v7.tgz"})
        forms[archive] = dir / ("disks/" + std::string(archive));
    fat_test::WriteFile(dir / "disks/v7.lst", "set.v7.tar\n");
    forms["@LIST of an old-format tar"] = "@" + dir / "disks/v7.lst";
    for (const char* ext : {"img.gz", "img.xz", "img.zst", "img.bz2", "imd", "td0", "adv"}) {
        const std::string list = dir / ("disks/" + std::string(ext) + ".lst");
        fat_test::WriteFile(list, "d1." + std::string(ext) + "\nd2." + std::string(ext) + "\nd3." + ext + "\n");
        forms[std::string("@LIST of ") + ext] = "@" + list;
    }
    fat_test::WriteFile(dir / "disks/mixed.lst", "d1.img\n# the other two, in place\nmixed.zip\n");
    forms["@LIST of an image and a zip"] = "@" + dir / "disks/mixed.lst";
    // The archival formats inside an archive, and compressed on their own.
    RunTool(in + "zip -q archival.zip d1.imd d2.td0 d3.adv");
    forms["zip of ImageDisk and Teledisk files"] = dir / "disks/archival.zip";
    RunTool(in + "gzip -c d1.imd > d1.imd.gz && xz -c d2.td0 > d2.td0.xz && zstd -q -c d3.adv > d3.adv.zst");
    fat_test::WriteFile(dir / "disks/archival.lst", "d1.imd.gz\nd2.td0.xz\nd3.adv.zst\n");
    forms["@LIST of compressed ImageDisk and Teledisk files"] = "@" + dir / "disks/archival.lst";
    return forms;
}

TEST(ImageCollection, EveryFormCataloguesAsTheRawImagesDo)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    const std::map<std::string, std::string> forms = MakeForms(dir);
    ArkivOnDriveA(dir, "@" + dir / "disks/set.lst", "AAA\r\x03 N");
    const std::string expected = ListingBody(dir);
    ASSERT_NE(expected.find("FILE3"), std::string::npos) << Escaped(expected);
    for (const auto& [name, mapping] : forms) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(dir / "out");
        const std::string screen = ArkivOnDriveA(dir, mapping, "AAA\r\x03 N");
        const std::string body = ListingBody(dir);
        EXPECT_EQ(body, expected) << Escaped(screen);
    }
}

TEST(ImageCollection, TheAdvancedTelediskEncodingOfTheTestsIsTheOneLibdskReads)
{
    // The encoder of these tests checked against an independent reader: libdsk's.
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    const std::string d = Quote(dir / "disks");
    ASSERT_TRUE(RunTool("cd " + d + " && dsktrans -itype raw -otype tele d2.img d2.td0 > /dev/null 2>&1"));
    ASSERT_TRUE(fat_test::WriteBytes(dir / "disks/d2.adv", Td0AdvancedOf(dir / "disks/d2.td0")));
    ASSERT_TRUE(RunTool("cd " + d + " && dsktrans -itype tele -otype raw d2.adv back.img > /dev/null 2>&1"));
    EXPECT_EQ(fat_test::ReadBytes(dir / "disks/back.img"), fat_test::ReadBytes(dir / "disks/d2.img"));
    EXPECT_EQ(DumpMapping(dir / "disks/d2.adv"), DumpMapping(dir / "disks/d2.img"));
}

// A DOS 1.x floppy of each standard size: mkfs.fat makes the standard layout, the
// boot sector is then wiped (no BPB), and the disk must read as it did with it.
TEST(ImageCollection, DosOneFloppiesAreReadByTheirMediaByte)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    struct Floppy {
        int kib;
        const char* media;
        int clusterSectors;
        int rootEntries;
        int sectorsPerTrack;
        int heads;
        int fatSectors;
    };
    const Floppy floppies[] = {{160, "0xFE", 1, 64, 8, 1, 1},   {180, "0xFC", 1, 64, 9, 1, 2},
                               {320, "0xFF", 2, 112, 8, 2, 1},  {360, "0xFD", 2, 112, 9, 2, 2},
                               {720, "0xF9", 2, 112, 9, 2, 3},  {1200, "0xF9", 1, 224, 15, 2, 7},
                               {1440, "0xF0", 1, 224, 18, 2, 9}};
    for (const Floppy& f : floppies) {
        SCOPED_TRACE(std::to_string(f.kib) + " KB");
        const std::string image = dir / "dos1.img";
        std::filesystem::remove(image);
        ASSERT_TRUE(fat_test::MakeImage(image, 12, f.kib,
                                        "-M " + std::string(f.media) + " -s " + std::to_string(f.clusterSectors) +
                                            " -r " + std::to_string(f.rootEntries) + " -R 1 -f 2 -g " +
                                            std::to_string(f.heads) + "/" + std::to_string(f.sectorsPerTrack)));
        ASSERT_TRUE(fat_test::AddFile(dir, image, "OLD.TXT", std::string(700, 'o'), "1982-08-12 10:00:00"));
        std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
        ASSERT_EQ(platform::Get16(&bytes[22]), f.fatSectors) << "mkfs.fat made another layout";
        const std::string withBpb = DumpMapping(image);
        ASSERT_NE(withBpb.find("OLD     TXT"), std::string::npos);
        std::fill(bytes.begin(), bytes.begin() + 512, uint8_t{0xF6});
        bytes[0] = 0xEB;
        ASSERT_TRUE(fat_test::WriteBytes(image, bytes));
        EXPECT_EQ(DumpMapping(image), withBpb);
        // Compressed, the size is known only by reading to the floppy's end.
        ASSERT_TRUE(RunTool("gzip -kf " + Quote(image)));
        EXPECT_EQ(DumpMapping(image + ".gz"), withBpb);
        std::filesystem::remove(image + ".gz");
        // One sector more than the standard size, or a FAT without its FFh FFh: no disk.
        bytes.resize(bytes.size() + 512);
        ASSERT_TRUE(fat_test::WriteBytes(image, bytes));
        EXPECT_EQ(DumpMapping(image), "<rescan 2>");
        bytes.resize(bytes.size() - 512);
        bytes[513] = 0;
        ASSERT_TRUE(fat_test::WriteBytes(image, bytes));
        EXPECT_EQ(DumpMapping(image), "<rescan 2>");
    }
}

// An ImageDisk file with every kind of sector record: a file's sector stored as a
// data error, another's without data, one with deleted data, fills for uniform
// sectors. The bad sectors fail the records that lie in them, nothing else.
TEST(ImageCollection, ImageDiskSectorsWithoutDataOrWithADataErrorFailTheirRecords)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_test::MakeImage(image, 12, 360));
    std::string good(1100, 'g');
    ASSERT_TRUE(fat_test::AddFile(dir, image, "GOOD.TXT", good));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "ERROR.TXT", std::string(1024, 'e') + std::string(1024, 'E')));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "NODATA.TXT", std::string(600, 'n')));
    ASSERT_TRUE(fat_test::AddFile(dir, image, "DELETED.TXT", "deleted data is data"));
    const std::vector<uint8_t> raw = fat_test::ReadBytes(image);
    const fat_test::Layout layout = fat_test::ReadLayout(raw);
    const image_forms::Geometry g = image_forms::GeometryOf(raw);
    auto sectorOf = [&](const char* name11, uint32_t clusterIndex) {
        const uint64_t entry = fat_test::FindEntry(raw, layout.root, name11);
        const uint32_t cluster = platform::Get16(&raw[entry + 26]) + clusterIndex;  // mcopy writes them in a row
        return static_cast<uint32_t>((layout.data + uint64_t{cluster - 2} * layout.clusterBytes) / 512);
    };
    const uint32_t errorSector = sectorOf("ERROR   TXT", 1) + 1;  // in the second KiB: records 8-15
    const uint32_t noDataSector = sectorOf("NODATA  TXT", 0);
    const uint32_t deletedSector = sectorOf("DELETED TXT", 0);
    auto type = [&](uint32_t c, uint32_t h, uint32_t s, const uint8_t*) -> uint8_t {
        const uint32_t linear = (c * g.heads + h) * g.sectors + s - 1;
        if (linear == errorSector)
            return 5;
        if (linear == noDataSector)
            return 0;
        if (linear == deletedSector)
            return 3;
        return 2;  // a fill where the sector is uniform
    };
    const std::vector<uint8_t> imd = image_forms::MakeImd(raw, type);
    ASSERT_LT(imd.size(), raw.size() / 4) << "fills compress the empty sectors";
    ASSERT_TRUE(fat_test::WriteBytes(dir / "disk.imd", imd));

    DriveContext context;
    auto drive = platform::host::MakeDriveBackend(dir / "disk.imd", context);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
    std::map<std::string, std::vector<RecordRead>> reads;
    for (size_t i = 0; i < drive->Entries().size(); ++i) {
        const auto& e = drive->Entries()[i];
        OpenFile file;
        ASSERT_EQ(drive->Open(i, file), DriveStatus::Ok);
        std::array<uint8_t, 128> record{};
        auto& list = reads[std::string(e.bytes.begin(), e.bytes.begin() + 11)];
        for (RecordRead r; (r = drive->ReadRecord(file, record)) != RecordRead::EndOfFile && list.size() < 40;) {
            list.push_back(r);
            if (r == RecordRead::ReadFailure)
                file.readPosition += 128;  // on past the bad record, as a reader that goes on would
        }
    }
    using R = RecordRead;
    std::vector<R> error(16, R::Full);
    std::fill(error.begin() + 12, error.end(), R::ReadFailure);  // the sector of records 12-15
    EXPECT_EQ(reads["ERROR   TXT"], error);
    EXPECT_EQ(reads["NODATA  TXT"], (std::vector<R>{R::ReadFailure, R::ReadFailure, R::ReadFailure, R::ReadFailure,
                                                    R::Partial}));
    EXPECT_EQ(reads["DELETED TXT"], std::vector<R>{R::Partial});
    EXPECT_EQ(reads["GOOD    TXT"].size(), 9u);
    EXPECT_EQ(std::count(reads["GOOD    TXT"].begin(), reads["GOOD    TXT"].end(), R::ReadFailure), 0);
}

// Each container cut at every 512th byte, and some bytes of each overwritten: a disk
// that cannot be read or the disk as far as its bytes go, never a crash, a hang or a
// read past the data (the sanitizer build checks the last).
TEST(ImageCollection, TruncatedAndDamagedContainersAreDisksThatCannotBeRead)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    const std::map<std::string, std::string> forms = MakeForms(dir);
    std::vector<std::string> files = {dir / "disks/d1.img.gz", dir / "disks/d1.img.xz", dir / "disks/d1.img.zst",
                                      dir / "disks/d1.img.bz2", dir / "disks/d1.imd",   dir / "disks/d1.td0",
                                      dir / "disks/d1.adv"};
    for (const char* archive : {"set.zip", "set.7z", "set.tar", "set.tgz", "set.txz", "set.tzst", "set.tbz"})
        files.push_back(dir / ("disks/" + std::string(archive)));
    const std::string intact = DumpMapping(dir / "disks/d1.img");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = fat_test::ReadBytes(file);
        const std::string cut = dir / ("cut" + file.substr(file.find('.')));
        int unreadable = 0;
        for (size_t length = 0; length < bytes.size(); length += 512) {
            ASSERT_TRUE(fat_test::WriteBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length))));
            const std::string seen = DumpMapping(cut);
            unreadable += seen.find('<') != std::string::npos;
        }
        EXPECT_GT(unreadable, 0) << "a cut container reads as a whole disk every time";
        for (size_t at = 20; at < bytes.size(); at += bytes.size() / 7 + 1) {
            std::vector<uint8_t> damaged = bytes;
            for (size_t i = at; i < std::min(bytes.size(), at + 16); ++i)
                damaged[i] = static_cast<uint8_t>(damaged[i] ^ 0x5A);
            ASSERT_TRUE(fat_test::WriteBytes(cut, damaged));
            (void)DumpMapping(cut);
        }
    }
    EXPECT_NE(intact.find("FILE1"), std::string::npos);
}

// A corrupt Teledisk stream: the adaptive codes and back-references decode to other
// bytes, which the record parser refuses or reads as what they are, within bounds.
TEST(ImageCollection, ACorruptAdvancedTelediskStreamStaysWithinItsBounds)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "disks") + " && dsktrans -itype raw -otype tele d1.img d1.td0 > /dev/null 2>&1"));
    const std::vector<uint8_t> advanced = Td0AdvancedOf(dir / "disks/d1.td0");
    int refused = 0;
    for (size_t at = 12; at < advanced.size(); at += 97) {
        std::vector<uint8_t> corrupt = advanced;
        corrupt[at] = static_cast<uint8_t>(~corrupt[at]);
        ASSERT_TRUE(fat_test::WriteBytes(dir / "corrupt.td0", corrupt));
        refused += DumpMapping(dir / "corrupt.td0").rfind("<rescan", 0) == 0;
    }
    EXPECT_GT(refused, 0);
    // A stream of nothing but set bits: long codes, far back-references.
    std::vector<uint8_t> ones(advanced.begin(), advanced.begin() + 12);
    ones.resize(64 * 1024, 0xFF);
    ASSERT_TRUE(fat_test::WriteBytes(dir / "ones.td0", ones));
    EXPECT_EQ(DumpMapping(dir / "ones.td0"), "<rescan 2>");
}

// The member's stated sizes patched in the central directory: smaller than its data,
// larger than it. A lie is found where a read meets it, and says so.
TEST(ImageCollection, AMemberWhoseSizesLieCannotBeReadWhereTheLieIsMet)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "disks") + " && zip -q one.zip d1.img"));
    const std::vector<uint8_t> zip = fat_test::ReadBytes(dir / "disks/one.zip");
    size_t central = 0;
    for (size_t i = 0; i + 4 <= zip.size(); ++i)
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2)
            central = i;
    ASSERT_NE(central, 0u);
    // The member as the listing of the honest zip finds it: the lying zip holds it at
    // the same places.
    const platform::host::ArchiveDisks honest = platform::host::ListArchiveDisks(dir / "disks/one.zip");
    ASSERT_EQ(honest.members.size(), 1u);
    for (const uint32_t stated : {uint32_t{4096}, uint32_t{368640 + 4096}}) {
        SCOPED_TRACE(stated);
        std::vector<uint8_t> lying = zip;
        // Both headers lie alike (minizip refuses a local header that differs from the
        // central directory's entry, as a damaged one).
        for (int i = 0; i < 4; ++i) {
            lying[central + 24 + static_cast<size_t>(i)] = static_cast<uint8_t>(stated >> (8 * i));
            lying[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(stated >> (8 * i));
        }
        ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.zip", lying));
        platform::host::ImageSource source;
        platform::host::DiskRef disk(dir / "lying.zip", honest.kind, honest.members[0]);
        platform::host::ImageReader* reader = source.Open(disk);
        ASSERT_NE(reader, nullptr) << source.Failure();
        std::array<uint8_t, 512> sector{};
        if (stated < 368640) {
            // The volume the boot sector states does not fit: no FAT disk.
            platform::host::FatVolume volume;
            EXPECT_EQ(volume.Mount(*reader), platform::host::MountResult::NotFat);
            EXPECT_FALSE(reader->ReadAt(stated - 512, sector) && reader->ReadAt(stated, sector));
        } else {
            EXPECT_TRUE(reader->ReadAt(0, sector));
            EXPECT_FALSE(reader->ReadAt(stated - 512, sector));
            EXPECT_EQ(reader->Failure(), "the data ends before its stated size");
        }
    }
    // The CRC of the member, patched: found by the read that reaches the member's end.
    std::vector<uint8_t> badCrc = zip;
    badCrc[central + 16] = static_cast<uint8_t>(~badCrc[central + 16]);
    badCrc[14] = badCrc[central + 16];
    ASSERT_TRUE(fat_test::WriteBytes(dir / "crc.zip", badCrc));
    platform::host::ArchiveDisks listing = platform::host::ListArchiveDisks(dir / "crc.zip");
    ASSERT_EQ(listing.members.size(), 1u);
    platform::host::ImageSource source;
    platform::host::ImageReader* reader = source.Open({dir / "crc.zip", listing.kind, listing.members[0]});
    ASSERT_NE(reader, nullptr) << source.Failure();
    std::array<uint8_t, 512> sector{};
    EXPECT_TRUE(reader->ReadAt(0, sector));
    EXPECT_FALSE(reader->ReadAt(368640 - 512, sector));
    EXPECT_EQ(reader->Failure(), "the member fails its CRC");
}

// A disk in a gzip tar whose trailer's CRC is altered: the tar's 2 MiB records pad the
// stream far past the member, so the member's own end never reaches the stream's; the
// read that reaches the member's last byte decodes the stream to its end, and fails.
TEST(ImageCollection, ADiskOfACompressedTarFailsItsLastReadWhenTheStreamFailsItsCrc)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    ASSERT_TRUE(RunTool("tar -b 4096 -cf - -C " + Quote(dir / "disks") + " d1.img | gzip -n > " + Quote(dir / "disks.tar.gz")));
    std::vector<uint8_t> bytes = fat_test::ReadBytes(dir / "disks.tar.gz");
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        if (damaged) {
            bytes[bytes.size() - 8] ^= 0x01;
            ASSERT_TRUE(fat_test::WriteBytes(dir / "disks.tar.gz", bytes));
        }
        const platform::host::ArchiveDisks listing = platform::host::ListArchiveDisks(dir / "disks.tar.gz");
        ASSERT_EQ(listing.members.size(), 1u);
        platform::host::ImageSource source;
        platform::host::ImageReader* reader = source.Open({dir / "disks.tar.gz", listing.kind, listing.members[0]});
        ASSERT_NE(reader, nullptr) << source.Failure();
        std::array<uint8_t, 512> sector{};
        EXPECT_TRUE(reader->ReadAt(0, sector));
        EXPECT_EQ(reader->ReadAt(listing.members[0].size - 512, sector), !damaged);
        EXPECT_EQ(reader->Failure(), damaged ? "the gzip data is damaged (incorrect data check)" : "");
    }
}

// A 7z start header whose CRC fails, or whose header lies outside the file (the CRC made
// to match), is refused before its sizes are taken for room to make.
TEST(ImageCollection, ASevenZipStartHeaderThatLiesIsRefusedBeforeItIsDecoded)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "disks") + " && 7zz a -bd -bso0 one.7z d1.img"));
    const std::vector<uint8_t> good = fat_test::ReadBytes(dir / "disks/one.7z");
    ASSERT_GT(good.size(), 32u);
    const auto put64 = [](std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
        for (int i = 0; i < 8; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    const auto sealed = [](std::vector<uint8_t> bytes) {
        const uLong crc = ::crc32(0, &bytes[12], 20);
        for (int i = 0; i < 4; ++i)
            bytes[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
        return bytes;
    };
    std::vector<uint8_t> damaged = good;
    damaged[20] ^= 0x01;
    std::vector<uint8_t> huge = good;
    put64(huge, 20, 0xCDFFFFFF0000005Aull);
    std::vector<uint8_t> past = good;
    put64(past, 12, good.size());
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* failure;
    } cases[] = {
        {"damaged", damaged, "the 7z start header is damaged (its CRC does not match)"},
        {"huge", sealed(huge), "the 7z header's sizes lie (it does not lie within the file)"},
        {"past", sealed(past), "the 7z header's sizes lie (it does not lie within the file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.7z", c.bytes));
        const platform::host::ArchiveDisks listing = platform::host::ListArchiveDisks(dir / "lying.7z");
        EXPECT_EQ(listing.kind, platform::host::ArchiveKind::SevenZip);
        EXPECT_TRUE(listing.members.empty());
        EXPECT_EQ(listing.failure, c.failure);
    }
    // The archive as 7-Zip wrote it still lists its image.
    const platform::host::ArchiveDisks listing = platform::host::ListArchiveDisks(dir / "disks/one.7z");
    EXPECT_EQ(listing.members.size(), 1u) << listing.failure;
}

// The CRC32 of an xz block header at `at` (its size from its first byte) made good
// again after a patch, as an xz writer seals it.
void SealXzBlockHeader(std::vector<uint8_t>& xz, size_t at)
{
    const size_t bytes = (size_t{xz[at]} + 1) * 4;
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, &xz[at], static_cast<uInt>(bytes - 4)));
    for (int i = 0; i < 4; ++i)
        xz[at + bytes - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

// What the lines say: the member's name beside the archive, and why its disk cannot be
// read; the disks around it are catalogued.
TEST(ImageCollection, TheChangersLinesNameTheMemberAndWhyItCannotBeRead)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(MakeThreeDisks(dir));
    const std::string d = Quote(dir / "disks");
    ASSERT_TRUE(RunTool("cd " + d + " && zip -q set.zip d1.img && zip -q -P secret set.zip d2.img && zip -q set.zip d3.img"));
    const std::string screen = ArkivOnDriveA(dir, dir / "disks/set.zip", "AAA\r\x03 N");
    EXPECT_NE(screen.find("ZDOS_A=\"" + dir / "disks/set.zip" + "\": disk " + dir / "disks/set.zip" +
                          "(d2.img) cannot be read: the member is encrypted"),
              std::string::npos)
        << Escaped(screen);
    const std::string body = ListingBody(dir);
    EXPECT_NE(body.find("FILE1"), std::string::npos) << Escaped(body);
    EXPECT_EQ(body.find("FILE2"), std::string::npos) << Escaped(body);
    EXPECT_NE(body.find("FILE3"), std::string::npos) << Escaped(body);

    // An xz stream that asks for a dictionary of 384 MiB is refused with its line.
    ASSERT_TRUE(RunTool("cd " + d + " && xz -kf d1.img"));
    std::vector<uint8_t> xz = fat_test::ReadBytes(dir / "disks/d1.img.xz");
    ASSERT_EQ(xz[12 + 2], 0x21) << "the first filter is LZMA2";
    xz[12 + 4] = 33;  // 3 << 27 bytes
    SealXzBlockHeader(xz, 12);
    ASSERT_TRUE(fat_test::WriteBytes(dir / "disks/big.img.xz", xz));
    fat_test::MemoryImage patched(xz);
    EXPECT_EQ(platform::host::XzDictionaryBytes(patched), uint64_t{384} << 20);
    const std::string refused = ArkivOnDriveA(dir, dir / "disks/big.img.xz", "A\r\x03 N");
    EXPECT_NE(refused.find("the xz dictionary of 384 MiB is over 256 MiB"), std::string::npos) << Escaped(refused);

    // A 7z whose coder asks for 512 MiB (its plain header patched: LZMA2, property 34),
    // and the dictionaries 7-Zip states in its encoded headers, read back.
    ASSERT_TRUE(RunTool("cd " + d + " && 7zz a -bd -bso0 -mhc=off plain.7z d1.img d2.img && 7zz a -bd -bso0 -mx9 " +
                        "packed.7z d1.img d2.img d3.img"));
    // -mx9 asks for 64 MiB, which 7-Zip cuts to a size that still covers the 1,080 KB of data.
    auto sevenZipDictionary = [](const std::string& path) {
        platform::host::HostFile file;
        return file.Open(path.c_str()) ? platform::host::SevenZipDictionaryBytes(file) : 0;
    };
    const uint64_t packedDictionary = sevenZipDictionary(dir / "disks/packed.7z");
    EXPECT_GE(packedDictionary, 3u * 368640);
    EXPECT_LE(packedDictionary, uint64_t{64} << 20);
    std::vector<uint8_t> plain = fat_test::ReadBytes(dir / "disks/plain.7z");
    const std::vector<uint8_t> coder = {0x21, 0x21, 0x01};
    auto at = std::search(plain.begin(), plain.end(), coder.begin(), coder.end());
    ASSERT_NE(at, plain.end());
    at[3] = 34;
    ASSERT_TRUE(fat_test::WriteBytes(dir / "disks/big.7z", plain));
    EXPECT_EQ(sevenZipDictionary(dir / "disks/big.7z"), uint64_t{512} << 20);
    const std::string sevenZip = ArkivOnDriveA(dir, dir / "disks/big.7z", "A\r\x03 N");
    EXPECT_NE(sevenZip.find("the 7z dictionary of 512 MiB is over 256 MiB"), std::string::npos) << Escaped(sevenZip);
}

// The same bound on an archive of files: a 7z whose coder, or a tar.xz whose first
// block, asks for more than 256 MiB is a drive whose disk cannot be read; the same
// archives as made read.
TEST(ImageCollection, AnArchiveOfFilesOverTheDictionaryBoundIsADiskThatCannotBeRead)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::WriteFile(dir / "A.TXT", std::string(4000, 'a')));
    ASSERT_TRUE(fat_test::WriteFile(dir / "B.TXT", "bee\r\n"));
    const std::string d = Quote(dir.path);
    ASSERT_TRUE(RunTool("cd " + d + " && 7zz a -bd -bso0 -mhc=off files.7z A.TXT B.TXT && tar -cJf files.tar.xz A.TXT B.TXT"));
    std::vector<uint8_t> sevenZip = fat_test::ReadBytes(dir / "files.7z");
    const std::vector<uint8_t> coder = {0x21, 0x21, 0x01};
    auto at = std::search(sevenZip.begin(), sevenZip.end(), coder.begin(), coder.end());
    ASSERT_NE(at, sevenZip.end());
    at[3] = 34;  // 512 MiB
    // The CRCs over the patched bytes made good again, so that only the bound refuses
    // them: the 7z header's (its start header holds it) and the xz block header's.
    auto crc32 = [](const uint8_t* bytes, size_t count) {
        return static_cast<uint32_t>(::crc32(0, bytes, static_cast<uInt>(count)));
    };
    auto put32 = [](uint8_t* at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const size_t headerAt = 32 + platform::Get32(&sevenZip[12]);
    ASSERT_LT(headerAt, sevenZip.size());
    put32(&sevenZip[28], crc32(&sevenZip[headerAt], platform::Get32(&sevenZip[20])));
    put32(&sevenZip[8], crc32(&sevenZip[12], 20));
    ASSERT_TRUE(fat_test::WriteBytes(dir / "big.7z", sevenZip));
    std::vector<uint8_t> xz = fat_test::ReadBytes(dir / "files.tar.xz");
    ASSERT_EQ(xz[12 + 2], 0x21) << "the first filter is LZMA2";
    xz[12 + 4] = 33;  // 384 MiB
    SealXzBlockHeader(xz, 12);
    ASSERT_TRUE(fat_test::WriteBytes(dir / "big.tar.xz", xz));
    const std::pair<const char*, DriveStatus> cases[] = {{"files.7z", DriveStatus::Ok},
                                                         {"files.tar.xz", DriveStatus::Ok},
                                                         {"big.7z", DriveStatus::NotReady},
                                                         {"big.tar.xz", DriveStatus::NotReady}};
    for (const auto& [name, status] : cases) {
        DriveContext context;
        const auto drive = platform::host::MakeDriveBackend(dir / name, context);
        ASSERT_NE(drive, nullptr) << name;
        EXPECT_EQ(drive->Rescan(), status) << name;
        EXPECT_EQ(drive->Entries().size(), status == DriveStatus::Ok ? 2u : 0u) << name;
    }
    const std::string screen = ArkivOnDriveA(dir, dir / "big.7z", "A\r\x03 N");
    EXPECT_NE(screen.find("ZDOS_A=\"" + dir / "big.7z" +
                          "\": the disk cannot be read: the 7z dictionary of 512 MiB is over 256 MiB"),
              std::string::npos)
        << Escaped(screen);
    EXPECT_EQ(screen.find("A       TXT"), std::string::npos) << Escaped(screen);
}

// Bytes and numbers put together into one header.
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// `header` packed by one coder (Copy, LZMA, LZMA2 or Deflate, through liblzma and zlib)
// as an encoded header: the archive of its packed bytes and the streams info that
// points to them, stating its size (or `claimed`).
std::vector<uint8_t> SevenZipEncodedOf(const std::vector<uint8_t>& coder, const std::vector<uint8_t>& header,
                                       uint64_t claimed = 0)
{
    std::vector<uint8_t> packed(header.size() + 1024);
    std::vector<uint8_t> properties;
    size_t packedSize = 0;
    if (coder == std::vector<uint8_t>{0}) {
        packed = header;
        packedSize = header.size();
    } else if (coder == std::vector<uint8_t>{4, 1, 8}) {
        z_stream stream{};
        EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        stream.next_in = const_cast<uint8_t*>(header.data());
        stream.avail_in = static_cast<uInt>(header.size());
        stream.next_out = packed.data();
        stream.avail_out = static_cast<uInt>(packed.size());
        EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        packedSize = stream.total_out;
        deflateEnd(&stream);
    } else {
        lzma_options_lzma options{};
        EXPECT_FALSE(lzma_lzma_preset(&options, 6));
        options.dict_size = 1 << 16;
        lzma_filter filters[2] = {{coder.size() == 3 ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &options},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
        uint32_t propertyBytes = 0;
        EXPECT_EQ(lzma_properties_size(&propertyBytes, &filters[0]), LZMA_OK);
        properties.resize(propertyBytes);
        EXPECT_EQ(lzma_properties_encode(&filters[0], properties.data()), LZMA_OK);
        lzma_stream stream = LZMA_STREAM_INIT;
        EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
        stream.next_in = header.data();
        stream.avail_in = header.size();
        stream.next_out = packed.data();
        stream.avail_out = packed.size();
        EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
        packedSize = stream.total_out;
        lzma_end(&stream);
    }
    packed.resize(packedSize);
    const uint8_t flags = static_cast<uint8_t>(coder.size() | (properties.empty() ? 0 : 0x20));
    const std::vector<uint8_t> coderBytes =
        properties.empty() ? Bytes({{flags}, coder})
                           : Bytes({{flags}, coder, SevenZipNumber(properties.size()), properties});
    return SevenZipOf(packed, Bytes({{0x17, 0x06, 0x00, 0x01, 0x09}, SevenZipNumber(packedSize),
                                     {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01}, coderBytes, {0x0C},
                                     SevenZipNumber(claimed != 0 ? claimed : header.size()), {0x00, 0x00}}));
}

// A 7z header whose counts claim more than the header could hold (a folder count that
// would have the reader make room for 3.5 GB, a file count, the streams, a property's
// size), plain or encoded by each coder that 7-Zip writes headers with, an encoded
// header that claims more than 16 MiB, or more files than the reader may keep, is
// refused before libarchive reads it: by the changer and by the drive of files, with
// its line.
TEST(ImageCollection, ASevenZipHeaderWhoseCountsLieIsRefusedBeforeItIsRead)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    constexpr uint64_t kHuge = 0x02000000;
    // Main streams: one pack stream of 5 bytes, one folder of one LZMA2 coder.
    const std::vector<uint8_t> streams = {0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00,
                                          0x01, 0x21, 0x21, 0x01, 0x10, 0x0C, 0x05, 0x00};
    const std::vector<uint8_t> folders = Bytes({{0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B},
                                                SevenZipNumber(kHuge), std::vector<uint8_t>(40, 0)});
    const std::vector<uint8_t> files = Bytes({{0x01, 0x05}, SevenZipNumber(kHuge), {0x11, 0x03, 0x00, 'A', 0x00}});
    const struct {
        const char* name;
        std::vector<uint8_t> archive;
        const char* failure;
    } cases[] = {
        {"the fuzzer's finding",
         fat_test::ReadBytes(std::string(SOURCE_DIR) + "/fuzz/corpus/packed_drive_fuzz/finding-folders.7z"),
         "the 7z header's counts lie (33554432 folders, room for 76)"},
        {"folders", SevenZipOf({}, folders), "the 7z header's counts lie (33554432 folders, room for 40)"},
        {"files", SevenZipOf({}, files), "the 7z header's counts lie (33554432 files, room for 5)"},
        {"pack streams", SevenZipOf({}, Bytes({{0x01, 0x04, 0x06, 0x00}, SevenZipNumber(kHuge), {0x09, 0x05, 0x00, 0x00}})),
         "the 7z header's counts lie (33554432 pack streams, room for 4)"},
        {"unpack streams",
         SevenZipOf({}, Bytes({{0x01, 0x04}, streams, {0x08, 0x0D}, SevenZipNumber(kHuge), {0x00, 0x00, 0x00}})),
         "the 7z header's counts lie (33554432 unpack streams, room for 4)"},
        {"coder properties",
         SevenZipOf({}, Bytes({{0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x21, 0x21}, SevenZipNumber(kHuge), {0x10}})),
         "the 7z header's counts lie (33554432 bytes of a coder's properties, room for 1)"},
        {"name bytes",
         SevenZipOf({}, Bytes({{0x01, 0x05, 0x01, 0x11}, SevenZipNumber(kHuge), {0x00, 'A', 0x00, 0x00, 0x00, 0x00}})),
         "the 7z header's counts lie (33554432 bytes of a file property, room for 6)"},
        {"folders, stored", SevenZipEncodedOf({0}, folders), "the 7z header's counts lie (33554432 folders, room for 40)"},
        {"folders, LZMA", SevenZipEncodedOf({3, 1, 1}, folders), "the 7z header's counts lie (33554432 folders, room for 40)"},
        {"files, LZMA2", SevenZipEncodedOf({0x21}, files), "the 7z header's counts lie (33554432 files, room for 5)"},
        {"files, Deflate", SevenZipEncodedOf({4, 1, 8}, files), "the 7z header's counts lie (33554432 files, room for 5)"},
        // Told truly, but more files than the reader may keep at once.
        {"files, more than 262,144",
         SevenZipOf({}, Bytes({{0x01, 0x05}, SevenZipNumber(300000), {0x11}, SevenZipNumber(300002),
                               std::vector<uint8_t>(300002, 0), {0x00, 0x00}})),
         "the 7z archive's 300000 files are more than the 262144 it may hold"},
        // Stored, its size claimed over the bound of a header: not walked, so refused.
        {"folders, stored, 32 MiB claimed", SevenZipEncodedOf({0}, folders, uint64_t{32} << 20),
         "the 7z header of 32 MiB is over 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.archive.empty());
        ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.7z", c.archive));
        const platform::host::ArchiveDisks listing = platform::host::ListArchiveDisks(dir / "lying.7z");
        EXPECT_EQ(listing.kind, platform::host::ArchiveKind::SevenZip);
        EXPECT_TRUE(listing.members.empty());
        EXPECT_EQ(listing.failure, c.failure);
        DriveContext context;
        const auto drive = platform::host::MakeDriveBackend(dir / "lying.7z", context);
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->Rescan(), DriveStatus::NotReady);
    }
    // The same counts told truly: one folder, one file of one stored name.
    const std::vector<uint8_t> one =
        Bytes({{0x01, 0x04}, streams, {0x05, 0x01, 0x11, 0x05, 0x00, 'A', 0x00, 0x00, 0x00, 0x00, 0x00}});
    for (const auto& archive : {SevenZipOf({0, 0, 0, 0, 0}, one), SevenZipEncodedOf({0}, one),
                                SevenZipEncodedOf({3, 1, 1}, one), SevenZipEncodedOf({0x21}, one),
                                SevenZipEncodedOf({4, 1, 8}, one)}) {
        ASSERT_TRUE(fat_test::WriteBytes(dir / "true.7z", archive));
        platform::host::HostFile file;
        ASSERT_TRUE(file.Open((dir / "true.7z").c_str()));
        std::string failure;
        EXPECT_TRUE(platform::host::DictionaryFits(file, failure)) << failure;
        EXPECT_EQ(platform::host::SevenZipDictionaryBytes(file), uint64_t{1} << 20) << "the LZMA2 coder's 1 MiB";
    }
    // ARKIV on the finding as a drive of files: the line, no listing.
    ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.7z", cases[0].archive));
    const std::string screen = ArkivOnDriveA(dir, dir / "lying.7z", "A\r\x03 N");
    EXPECT_NE(screen.find("ZDOS_A=\"" + dir / "lying.7z" + "\": the disk cannot be read: " + cases[0].failure),
              std::string::npos)
        << Escaped(screen);
}

// Archives as 7-Zip makes them, of every header and coder it writes (solid, a folder a
// file over thousands of files, the header plain or encoded, stored, Deflate, LZMA,
// LZMA2), with directories and empty files: their headers walked to the end and their
// drives listed whole.
TEST(ImageCollection, SevenZipArchivesAsMadeAreListedWhole)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    std::filesystem::create_directories(dir / "in/SUB");
    ASSERT_TRUE(fat_test::WriteFile(dir / "in/A.TXT", std::string(4000, 'a')));
    ASSERT_TRUE(fat_test::WriteFile(dir / "in/B.TXT", "bee\r\n"));
    ASSERT_TRUE(fat_test::WriteFile(dir / "in/EMPTY.TXT", ""));
    ASSERT_TRUE(fat_test::WriteFile(dir / "in/SUB/C.TXT", "sea\r\n"));
    const std::string in = "cd " + Quote(dir / "in") + " && ";
    ASSERT_TRUE(RunTool(in + "mkdir -p NONE MANY && for i in $(seq 5000); do echo $i > MANY/F$i.TXT; done"));
    const std::string members = " A.TXT B.TXT EMPTY.TXT SUB NONE MANY";
    const struct {
        const char* switches;
        const char* what;
    } archives[] = {
        {"", "solid, the header encoded by LZMA"},
        {"-mhc=off", "the header plain"},
        {"-m0=Copy", "stored"},
        {"-m0=Deflate", "Deflate"},
        {"-m0=LZMA", "LZMA"},
        {"-m0=LZMA2 -mhc=off -ms=off", "a folder a file"},
        {"-ms=off", "a folder a file, the header encoded"},
    };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.what);
        std::filesystem::remove(dir / "made.7z");
        ASSERT_TRUE(RunTool(in + "7zz a -bd -bso0 " + a.switches + " ../made.7z" + members));
        platform::host::HostFile file;
        ASSERT_TRUE(file.Open((dir / "made.7z").c_str()));
        std::string failure;
        EXPECT_TRUE(platform::host::DictionaryFits(file, failure)) << failure;
        // Walked past the folders to the coders (of the data, or of the encoded header).
        EXPECT_GT(platform::host::SevenZipDictionaryBytes(file), 0u);
        DriveContext context;
        const auto drive = platform::host::MakeDriveBackend(dir / "made.7z", context);
        ASSERT_NE(drive, nullptr);
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok);
        EXPECT_EQ(drive->Entries().size(), 6u);
    }
    // The plain header of 5,007 files in as many folders, its file count made to lie:
    // the walk reaches the files past the folders, and refuses it.
    ASSERT_TRUE(RunTool(in + "7zz a -bd -bso0 -mhc=off -ms=off ../plain.7z" + members));
    const std::vector<uint8_t> plain = fat_test::ReadBytes(dir / "plain.7z");
    ASSERT_GT(plain.size(), 32u);
    const size_t headerAt = 32 + platform::Get32(&plain[12]);
    ASSERT_LT(headerAt, plain.size());
    std::vector<uint8_t> header(plain.begin() + static_cast<std::ptrdiff_t>(headerAt), plain.end());
    const std::vector<uint8_t> count = Bytes({{0x05}, SevenZipNumber(5007)});
    const auto files = std::search(header.begin(), header.end(), count.begin(), count.end());
    ASSERT_NE(files, header.end());
    const std::vector<uint8_t> huge = SevenZipNumber(0x02000000);
    const size_t countAt = static_cast<size_t>(files - header.begin()) + 1;
    const auto at = header.begin() + static_cast<std::ptrdiff_t>(countAt);
    header.insert(header.erase(at, at + 2), huge.begin(), huge.end());
    const std::vector<uint8_t> packed(plain.begin() + 32, plain.begin() + static_cast<std::ptrdiff_t>(headerAt));
    ASSERT_TRUE(fat_test::WriteBytes(dir / "lying.7z", SevenZipOf(packed, header)));
    platform::host::HostFile file;
    ASSERT_TRUE(file.Open((dir / "lying.7z").c_str()));
    std::string failure;
    EXPECT_FALSE(platform::host::DictionaryFits(file, failure));
    EXPECT_EQ(failure.rfind("the 7z header's counts lie (33554432 files, room for ", 0), 0u) << failure;
}

// A zip, 7z or tar is looked through for disk images once, as it is listed at the start:
// one image anywhere (behind a thousand files, inside a folder, stored or deflated) makes it a
// changer; without one it is a drive of files, listed then; a zip that cannot be listed
// is a drive of files with no disk ready.
TEST(ImageCollection, AZipWithAnImageAnywhereIsAChangerAndAZipOfFilesADriveOfFiles)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string files = dir / "files";
    ASSERT_TRUE(std::filesystem::create_directories(files + "/SUB"));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(fat_test::WriteFile(files + "/F" + std::to_string(i) + ".TXT", std::string(static_cast<size_t>(i % 700), 'x')));
    ASSERT_TRUE(fat_test::MakeImage(dir / "disk.img", 12, 360));
    const std::string in = "cd " + Quote(files) + " && ";
    ASSERT_TRUE(RunTool(in + "zip -q -X ../plain.zip F*.TXT && cp ../plain.zip ../last.zip && cp ../plain.zip ../stored.zip"));
    ASSERT_TRUE(RunTool(in + "cp ../disk.img SUB/DISK.IMG && cp ../plain.zip ../folder.zip && zip -q -X ../folder.zip SUB/DISK.IMG"));
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && zip -q -X -j last.zip disk.img && zip -q -X -0 -j stored.zip disk.img"));
    // The same in a 7z and a tar, which libarchive lists.
    ASSERT_TRUE(RunTool(in + "7zz a -bd -bso0 ../plain.7z F*.TXT && cp ../plain.7z ../last.7z && tar -cf ../plain.tar F*.TXT && " +
                        "tar -cf ../folder.tar F*.TXT SUB/DISK.IMG"));
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && 7zz a -bd -bso0 last.7z disk.img"));
    const std::pair<const char*, bool> cases[] = {{"plain.zip", false}, {"last.zip", true},  {"stored.zip", true},
                                                  {"folder.zip", true}, {"plain.7z", false},  {"last.7z", true},
                                                  {"plain.tar", false}, {"folder.tar", true}};
    for (const auto& [name, changer] : cases) {
        DriveContext context;
        const auto drive = platform::host::MakeDriveBackend(dir / name, context);
        ASSERT_NE(drive, nullptr) << name;
        EXPECT_EQ(dynamic_cast<platform::host::MemberDrive*>(drive.get()) == nullptr, changer) << name;
        ASSERT_EQ(drive->Rescan(), DriveStatus::Ok) << name;
        EXPECT_EQ(drive->Entries().size(), changer ? 0u : 1000u) << name << ": the changer's first disk is empty";
    }
    // A zip whose central directory is cut: a drive of files with no disk ready when used.
    const std::vector<uint8_t> whole = fat_test::ReadBytes(dir / "plain.zip");
    ASSERT_TRUE(fat_test::WriteBytes(dir / "cut.zip", std::vector<uint8_t>(whole.begin(), whole.end() - 3000)));
    DriveContext cutContext;
    const auto cut = platform::host::MakeDriveBackend(dir / "cut.zip", cutContext);
    ASSERT_NE(dynamic_cast<platform::host::MemberDrive*>(cut.get()), nullptr);
    EXPECT_EQ(cut->Rescan(), DriveStatus::NotReady);
    // Its line on standard error (merged here) says why, before the console's message.
    const std::string screen = ArkivOnDriveA(dir, dir / "cut.zip", "A\r\x03 N");
    EXPECT_NE(screen.find("catalog <default drive>   >A:\narkiv: ZDOS_A=\"" + dir / "cut.zip" +
                          "\": the disk cannot be read: the zip archive has no readable central directory\n\r\n\n\a"
                          "Disk error."),
              std::string::npos)
        << Escaped(screen);
}

// A member that inflates to a gigabyte of zeros after a boot sector, and a member of
// nothing but zeros: catalogued (an empty disk; no disk) in bounded time and memory.
TEST(ImageCollection, AZipBombIsNoDiskAndCostsNoMoreThanItsSectors)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    ASSERT_TRUE(fat_test::MakeImage(dir / "big.img", 16, 65536));  // a 64 MiB FAT16 volume, no files
    ASSERT_TRUE(RunTool("head -c 512 " + Quote(dir / "big.img") + " > " + Quote(dir / "boot")));
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && (cat boot; head -c 1073741824 /dev/zero) | zip -q -1 bomb.zip - && " +
                        "head -c 1073741824 /dev/zero | zip -q -1 zeros.zip -"));
    const std::string listing = fat_test::Shell("unzip -l " + Quote(dir / "bomb.zip"));
    ASSERT_NE(listing.find("1073742336"), std::string::npos) << listing;
    platform::host::ArchiveDisks members = platform::host::ListArchiveDisks(dir / "bomb.zip");
    ASSERT_EQ(members.members.size(), 1u);
    EXPECT_TRUE(members.members[0].image);
    platform::host::ImageSource source;
    platform::host::ImageReader* reader = source.Open({dir / "bomb.zip", members.kind, members.members[0]});
    ASSERT_NE(reader, nullptr);
    platform::host::FatVolume volume;
    ASSERT_EQ(volume.Mount(*reader), platform::host::MountResult::Mounted);
    platform::DirEntry entry;
    EXPECT_EQ(volume.ReadRootEntry(0, entry), platform::host::FatStatus::End);
    EXPECT_LT(source.Stream().Decoded(), uint64_t{1} << 20) << "decoded only as far as the volume was read";
    EXPECT_EQ(platform::host::ListArchiveDisks(dir / "zeros.zip").images, 0u);
    // ARKIV on it: an empty disk, then the end.
    const std::string screen = ArkivOnDriveA(dir, dir / "bomb.zip", "A\r\x03 N");
    EXPECT_NE(ListingBody(dir).find("Total file(s):          0"), std::string::npos) << Escaped(screen);
}

// The bound of the capture: a 1.44 MB floppy in a zip is inflated as far as its boot
// sector, FATs and root directory (33 sectors), not to its 2,880; a hard-disk image
// larger than what is kept in memory reads whole through the spill file.
TEST(ImageCollection, AMemberIsDecodedOnlyAsFarAsTheDriveReads)
{
    COLLECTION_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string floppy = dir / "floppy.img";
    ASSERT_TRUE(fat_test::MakeImage(floppy, 12, 1440));
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(fat_test::AddFile(dir, floppy, "F" + std::to_string(n) + ".TXT", std::string(5000, 'a' + n)));
    const std::string hard = dir / "hard.img";
    ASSERT_TRUE(fat_test::MakeImage(hard, 16, 32768));
    std::string big;
    for (uint64_t i = 0; big.size() < 20u << 20; ++i)
        big += std::to_string(i * 7919) + "\r\n";
    ASSERT_TRUE(fat_test::AddFile(dir, hard, "BIG.DAT", big));
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path) + " && zip -q disks.zip floppy.img hard.img"));

    platform::host::ArchiveDisks listing = platform::host::ListArchiveDisks(dir / "disks.zip");
    ASSERT_EQ(listing.members.size(), 2u);
    platform::host::ImageSource source;
    platform::host::ImageReader* reader = source.Open({dir / "disks.zip", listing.kind, listing.members[0]});
    ASSERT_NE(reader, nullptr);
    platform::host::FatVolume volume;
    ASSERT_EQ(volume.Mount(*reader), platform::host::MountResult::Mounted);
    platform::DirEntry entry;
    for (uint32_t slot = 0; volume.ReadRootEntry(slot, entry) == platform::host::FatStatus::Ok; ++slot) {
    }
    EXPECT_LE(source.Stream().Decoded(), 33u * 512) << "the boot sector, two FATs of 9 sectors, 14 of root";

    DriveContext context;
    auto drive = platform::host::MakeDriveBackend(dir / "disks.zip", context);
    ASSERT_NE(drive, nullptr);
    const std::string first = Dump(*drive);
    EXPECT_NE(first.find(std::string(5000, 'c')), std::string::npos);
    uint64_t keys = 1;
    context.keysRead = &keys;
    auto changer = platform::host::MakeDriveBackend(dir / "disks.zip", context);
    ASSERT_EQ(Dump(*changer), first);
    keys = 2;
    const std::string second = Dump(*changer);
    ASSERT_NE(second.find("BIG     DAT"), std::string::npos);
    EXPECT_NE(second.find(big.substr(big.size() - 1000)), std::string::npos) << "read to its end through the spill";
    keys = 3;
    EXPECT_EQ(Dump(*changer), "<rescan 2>") << "past the last image the drive is empty";
}

}  // namespace
