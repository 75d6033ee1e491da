// Reads a FAT volume out of a disk image through an ImageReader. Every number taken from
// the image is checked before it is used, so a damaged image gives a Damaged status,
// never a read outside the image or a walk without end. The image drive calls it.
#include "platform/host/drives/image/fat_volume.h"

#include <algorithm>
#include <cstring>

namespace platform::host {
namespace {

constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;
constexpr size_t kPartitionTable = 446;
constexpr size_t kPartitionEntryBytes = 16;
constexpr uint8_t kGptProtective = 0xEE;

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool IsFatPartitionType(uint8_t type)
{
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

// The media byte of every FAT volume is F0h or F8h-FFh; anything else is not a boot sector.
bool IsMediaByte(uint8_t media) { return media == 0xF0 || media >= 0xF8; }

uint32_t EntryBits(FatType type) { return static_cast<uint32_t>(type); }

FatType TypeByClusterCount(uint64_t clusters)
{
    if (clusters <= kFat12MaxClusters)
        return FatType::Fat12;
    return clusters <= kFat16MaxClusters ? FatType::Fat16 : FatType::Fat32;
}

struct PartitionPick {
    MountResult result = MountResult::NotFat;
    uint64_t offset = 0;
    uint64_t bytes = 0;
};

// The first FAT partition of an MBR. A GPT disk is refused whole: its protective entry
// covers the disk, and a FAT partition behind it is not ours to guess at.
PartitionPick PickFatPartition(std::span<const uint8_t, 512> mbr, uint64_t imageSize)
{
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return {};
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* e = &mbr[kPartitionTable + i * kPartitionEntryBytes];
        if (e[4] == kGptProtective)
            return {MountResult::GptDisk};
        if (e[0] != 0x00 && e[0] != 0x80)
            return {};
    }
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* e = &mbr[kPartitionTable + i * kPartitionEntryBytes];
        const uint64_t start = uint64_t{Get32(e + 8)} * 512;
        const uint64_t bytes = uint64_t{Get32(e + 12)} * 512;
        if (!IsFatPartitionType(e[4]) || start == 0 || bytes == 0)
            continue;
        if (start + bytes > imageSize)
            return {};
        return {MountResult::Mounted, start, bytes};
    }
    return {};
}

}  // namespace

namespace {

// The boot sector's parameter block, as stored.
struct BootFields {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t reserved = 0;
    uint64_t fats = 0;
    uint32_t rootEntries = 0;
    uint64_t totalSectors = 0;
    uint64_t fatSectors = 0;
    uint8_t media = 0;
};

BootFields ReadBootFields(std::span<const uint8_t, 512> s)
{
    BootFields f;
    f.bytesPerSector = Get16(&s[11]);
    f.sectorsPerCluster = s[13];
    f.reserved = Get16(&s[14]);
    f.fats = s[16];
    f.rootEntries = Get16(&s[17]);
    f.totalSectors = Get16(&s[19]) != 0 ? Get16(&s[19]) : Get32(&s[32]);
    f.fatSectors = Get16(&s[22]) != 0 ? Get16(&s[22]) : Get32(&s[36]);
    f.media = s[21];
    return f;
}

bool FieldsPlausible(const BootFields& f)
{
    return f.bytesPerSector >= 512 && f.bytesPerSector <= 4096 && IsPowerOfTwo(f.bytesPerSector) &&
           IsPowerOfTwo(f.sectorsPerCluster) && f.reserved != 0 && f.fats != 0 && f.fatSectors != 0 &&
           IsMediaByte(f.media);
}

// FAT32's own fields: the FAT in use and the root's first cluster.
bool PlaceFat32(std::span<const uint8_t, 512> s, const BootFields& f, FatGeometry& g, uint64_t& activeFat)
{
    const uint16_t flags = Get16(&s[40]);
    // Bit 7: only the FAT named in bits 0-3 is kept up to date.
    activeFat = (flags & 0x80) != 0 ? flags & 0x0F : 0;
    g.rootCluster = Get32(&s[44]);
    return activeFat < f.fats && g.rootCluster >= 2 && g.rootCluster <= uint64_t{g.clusterCount} + 1;
}

}  // namespace

std::optional<FatGeometry> ParseBootSector(std::span<const uint8_t, 512> s, uint64_t volumeOffset,
                                           uint64_t volumeBytes)
{
    const BootFields f = ReadBootFields(s);
    if (!FieldsPlausible(f))
        return std::nullopt;
    const uint64_t rootSectors = (uint64_t{f.rootEntries} * 32 + f.bytesPerSector - 1) / f.bytesPerSector;
    const uint64_t metaSectors = f.reserved + f.fats * f.fatSectors + rootSectors;
    if (f.totalSectors <= metaSectors || f.totalSectors * f.bytesPerSector > volumeBytes)
        return std::nullopt;
    const uint64_t clusters = (f.totalSectors - metaSectors) / f.sectorsPerCluster;
    const FatType type = TypeByClusterCount(clusters);
    // FAT32 keeps its root in a chain and says so with a zero root count; FAT12/16 need one.
    if (clusters == 0 || clusters > kFat32MaxClusters || (type == FatType::Fat32) != (f.rootEntries == 0) ||
        (clusters + 2) * EntryBits(type) > f.fatSectors * f.bytesPerSector * 8)
        return std::nullopt;

    FatGeometry g;
    g.type = type;
    g.volumeOffset = volumeOffset;
    g.bytesPerSector = f.bytesPerSector;
    g.clusterBytes = f.bytesPerSector * f.sectorsPerCluster;
    g.clusterCount = static_cast<uint32_t>(clusters);
    g.fatBytes = f.fatSectors * f.bytesPerSector;
    uint64_t activeFat = 0;
    if (type == FatType::Fat32 && !PlaceFat32(s, f, g, activeFat))
        return std::nullopt;
    g.fatOffset = volumeOffset + (f.reserved + activeFat * f.fatSectors) * f.bytesPerSector;
    g.rootOffset = volumeOffset + (f.reserved + f.fats * f.fatSectors) * f.bytesPerSector;
    g.rootEntries = f.rootEntries;
    g.dataOffset = g.rootOffset + rootSectors * f.bytesPerSector;
    return g;
}

bool HasParameterBlock(std::span<const uint8_t, 512> s)
{
    const uint32_t bytesPerSector = Get16(&s[11]);
    return bytesPerSector >= 128 && bytesPerSector <= 4096 && IsPowerOfTwo(bytesPerSector) && IsPowerOfTwo(s[13]) &&
           s[13] <= 128 && Get16(&s[14]) != 0 && s[16] != 0 && s[16] <= 4;
}

namespace {

// The standard layouts of the floppies DOS 1.x and its successors wrote without a BPB.
struct Dos1Layout {
    uint8_t media;
    uint32_t bytes;
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint16_t fatSectors;
    uint16_t sectorsPerTrack;
    uint8_t heads;
};

constexpr std::array<Dos1Layout, 7> kDos1Layouts{{
    {0xFE, 163840, 1, 64, 1, 8, 1},
    {0xFC, 184320, 1, 64, 2, 9, 1},
    {0xFF, 327680, 2, 112, 1, 8, 2},
    {0xFD, 368640, 2, 112, 2, 9, 2},
    {0xF9, 737280, 2, 112, 3, 9, 2},
    {0xF9, 1228800, 1, 224, 7, 15, 2},
    {0xF0, 1474560, 1, 224, 9, 18, 2},
}};

const Dos1Layout* Dos1LayoutFor(uint8_t media, uint64_t size)
{
    const Dos1Layout* first = nullptr;
    for (const Dos1Layout& layout : kDos1Layouts) {
        if (layout.media != media)
            continue;
        if (layout.bytes == size)
            return &layout;
        if (first == nullptr)
            first = &layout;
    }
    return first;
}

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

uint64_t Dos1FloppySize(uint8_t media, uint64_t size)
{
    const Dos1Layout* layout = Dos1LayoutFor(media, size);
    return layout != nullptr ? layout->bytes : 0;
}

bool Dos1BootSector(uint8_t media, uint64_t size, std::span<uint8_t, 512> s)
{
    const Dos1Layout* layout = Dos1LayoutFor(media, size);
    if (layout == nullptr || layout->bytes != size)
        return false;
    std::fill(s.begin(), s.end(), uint8_t{0});
    Put16(&s[11], 512);
    s[13] = layout->sectorsPerCluster;
    Put16(&s[14], 1);
    s[16] = 2;
    Put16(&s[17], layout->rootEntries);
    Put16(&s[19], layout->bytes / 512);
    s[21] = media;
    Put16(&s[22], layout->fatSectors);
    Put16(&s[24], layout->sectorsPerTrack);
    Put16(&s[26], layout->heads);
    return true;
}

bool LooksLikeFatImage(std::span<const uint8_t> head, uint64_t size)
{
    if (head.size() < 512)
        return false;
    const std::span<const uint8_t, 512> sector(head.data(), 512);
    const uint64_t bound = size != 0 ? size : uint64_t{1} << 62;
    if (ParseBootSector(sector, 0, bound) || PickFatPartition(sector, bound).result == MountResult::Mounted)
        return true;
    if (HasParameterBlock(sector) || head.size() < 515 || head[513] != 0xFF || head[514] != 0xFF)
        return false;
    const uint64_t floppy = Dos1FloppySize(head[512], size);
    return floppy != 0 && (size == 0 || floppy == size);
}

EntryKind PrepareEntry(DirEntry& entry)
{
    if (entry.bytes[0] == 0xE5)
        return EntryKind::Deleted;
    if ((entry.Attribute() & 0x3F) == 0x0F)
        return EntryKind::LongName;
    // E5h is the deleted mark, so a name that begins with it is stored as 05h.
    if (entry.bytes[0] == 0x05)
        entry.bytes[0] = 0xE5;
    return EntryKind::InUse;
}

MountResult FatVolume::Mount(ImageReader& source)
{
    Unmount();
    const uint64_t size = source.Size();
    std::array<uint8_t, 512> sector{};
    if (size < sector.size())
        return MountResult::NotFat;
    if (!source.ReadAt(0, sector))
        return MountResult::ReadFailed;
    uint64_t volumeSize = size;
    std::optional<FatGeometry> found = ParseBootSector(sector, 0, size);
    if (!found) {
        const PartitionPick pick = PickFatPartition(sector, size);
        if (pick.result == MountResult::GptDisk)
            return pick.result;
        if (pick.result == MountResult::Mounted) {
            if (!source.ReadAt(pick.offset, sector))
                return MountResult::ReadFailed;
            found = ParseBootSector(sector, pick.offset, pick.bytes);
        } else if (!HasParameterBlock(sector)) {
            found = Dos1Volume(source, volumeSize);
        }
        if (!found)
            return MountResult::NotFat;
    }
    reader = &source;
    imageSize = volumeSize;
    geometry = *found;
    ++generation;
    rootWalkCluster = geometry.rootCluster;
    rootWalkIndex = 0;
    return MountResult::Mounted;
}

// A disk without a parameter block: the media byte that begins its first FAT (followed
// by FFh FFh, as in every FAT12) names a standard floppy, whose size the image must have.
// An image whose size is only a bound (a stream) is probed at that floppy's last byte.
std::optional<FatGeometry> FatVolume::Dos1Volume(ImageReader& source, uint64_t& size)
{
    std::array<uint8_t, 3> fat{};
    if (!source.ReadAt(512, fat) || fat[1] != 0xFF || fat[2] != 0xFF)
        return std::nullopt;
    std::array<uint8_t, 512> sector{};
    for (const Dos1Layout& layout : kDos1Layouts) {
        const uint64_t floppy = layout.bytes;
        if (layout.media != fat[0] || (!source.SizeIsBound() && floppy != size))
            continue;
        if (source.SizeIsBound()) {
            std::array<uint8_t, 1> last{};
            if (floppy > size || !source.ReadAt(floppy - 1, last) ||
                (source.Size() > floppy && source.ReadAt(floppy, last)))
                continue;
        }
        if (!Dos1BootSector(fat[0], floppy, sector))
            continue;
        size = floppy;
        return ParseBootSector(sector, 0, floppy);
    }
    return std::nullopt;
}

void FatVolume::Unmount()
{
    reader = nullptr;
    geometry = {};
    fatWindowLength = 0;
    dataLength = 0;
    ++generation;
}

uint64_t FatVolume::ClusterOffset(uint32_t cluster) const
{
    return geometry.dataOffset + uint64_t{cluster - 2} * geometry.clusterBytes;
}

uint32_t FatVolume::FirstClusterOf(const DirEntry& entry) const
{
    uint32_t cluster = entry.FirstCluster();
    if (geometry.type == FatType::Fat32)
        cluster |= uint32_t{Get16(&entry.bytes[20])} << 16;
    return cluster;
}

bool FatVolume::FatByte(uint64_t offset, uint8_t& out)
{
    if (offset >= geometry.fatBytes)
        return false;
    if (offset < fatWindowStart || offset >= fatWindowStart + fatWindowLength) {
        fatWindowStart = offset - offset % kFatWindowBytes;
        fatWindowLength = static_cast<uint32_t>(std::min<uint64_t>(kFatWindowBytes, geometry.fatBytes - fatWindowStart));
        if (!reader->ReadAt(geometry.fatOffset + fatWindowStart, std::span(fatWindow.data(), fatWindowLength))) {
            fatWindowLength = 0;
            return false;
        }
    }
    out = fatWindow[offset - fatWindowStart];
    return true;
}

FatVolume::Link FatVolume::NextCluster(uint32_t cluster, uint32_t& next)
{
    if (cluster < 2 || cluster > geometry.clusterCount + 1)
        return Link::Broken;
    const uint32_t bytes = geometry.type == FatType::Fat32 ? 4 : 2;
    const uint64_t offset = geometry.type == FatType::Fat12 ? cluster + cluster / 2 : uint64_t{cluster} * bytes;
    std::array<uint8_t, 4> raw{};
    for (uint32_t i = 0; i < bytes; ++i)
        if (!FatByte(offset + i, raw[i]))
            return Link::Broken;
    uint32_t value = Get32(raw.data());
    uint32_t endMark = 0x0FFFFFF8;
    if (geometry.type == FatType::Fat12) {
        value = (cluster & 1) != 0 ? value >> 4 : value & 0x0FFF;
        endMark = 0x0FF8;
    } else if (geometry.type == FatType::Fat16) {
        endMark = 0xFFF8;
    } else {
        value &= 0x0FFFFFFF;
    }
    if (value >= endMark)
        return Link::End;
    // Free (0), reserved (1), bad and the values past the last cluster all break a chain.
    if (value < 2 || value > geometry.clusterCount + 1)
        return Link::Broken;
    next = value;
    return Link::Next;
}

const uint8_t* FatVolume::Cached(uint64_t offset, uint32_t length) const
{
    if (offset < dataStart || offset + length > dataStart + dataLength)
        return nullptr;
    return data.data() + (offset - dataStart);
}

const uint8_t* FatVolume::Load(uint64_t offset, uint32_t length, uint64_t limit)
{
    const uint64_t wanted = std::min<uint64_t>(limit - offset, kDataBufferBytes);
    dataLength = 0;
    if (limit <= offset || wanted < length || offset + wanted > imageSize)
        return nullptr;
    if (!reader->ReadAt(offset, std::span(data.data(), wanted)))
        return nullptr;
    dataStart = offset;
    dataLength = static_cast<uint32_t>(wanted);
    return data.data();
}

FatStatus FatVolume::ReadRootEntry(uint32_t slot, DirEntry& out)
{
    if (!Mounted())
        return FatStatus::Damaged;
    uint64_t offset = 0;
    uint64_t limit = 0;
    if (geometry.type != FatType::Fat32) {
        if (slot >= geometry.rootEntries)
            return FatStatus::End;
        offset = geometry.rootOffset + uint64_t{slot} * 32;
        limit = geometry.rootOffset + uint64_t{geometry.rootEntries} * 32;
    } else {
        // A directory holds at most 65536 entries; a root chain that goes on past them
        // without an end mark loops.
        if (slot >= kMaxDirectorySlots)
            return FatStatus::Damaged;
        const uint32_t perCluster = geometry.clusterBytes / 32;
        const uint32_t index = slot / perCluster;
        if (index < rootWalkIndex) {
            rootWalkCluster = geometry.rootCluster;
            rootWalkIndex = 0;
        }
        while (rootWalkIndex < index) {
            uint32_t next = 0;
            const Link link = NextCluster(rootWalkCluster, next);
            if (link != Link::Next)
                return link == Link::End ? FatStatus::End : FatStatus::Damaged;
            rootWalkCluster = next;
            ++rootWalkIndex;
        }
        offset = ClusterOffset(rootWalkCluster) + uint64_t{slot % perCluster} * 32;
        limit = ClusterOffset(rootWalkCluster) + geometry.clusterBytes;
    }
    const uint8_t* bytes = Cached(offset, 32);
    if (bytes == nullptr)
        bytes = Load(offset, 32, limit);
    if (bytes == nullptr)
        return FatStatus::Damaged;
    std::memcpy(out.bytes.data(), bytes, out.bytes.size());
    return out.bytes[0] == 0x00 ? FatStatus::End : FatStatus::Ok;
}

FatStatus FatVolume::CountChain(uint32_t first, uint64_t& clusters)
{
    // Brent's cycle finding: a chain that runs into itself is caught within about twice
    // its length, with no memory of the clusters passed. The count bound holds as well.
    uint32_t tortoise = first;
    uint32_t hare = first;
    uint64_t power = 1;
    uint64_t lambda = 0;
    for (clusters = 1;; ++clusters) {
        uint32_t next = 0;
        const Link link = NextCluster(hare, next);
        if (link != Link::Next)
            return link == Link::End ? FatStatus::Ok : FatStatus::Damaged;
        hare = next;
        if (hare == tortoise || clusters >= geometry.clusterCount)
            return FatStatus::Damaged;
        if (++lambda == power) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
    }
}

FatStatus FatVolume::OpenFile(const DirEntry& entry, FatFile& file)
{
    if (!Mounted())
        return FatStatus::Damaged;
    const uint32_t first = FirstClusterOf(entry);
    file = FatFile{};
    file.size = entry.Size();
    file.generation = generation;
    if (first == 0)
        return file.size == 0 ? FatStatus::Ok : FatStatus::Damaged;
    uint64_t clusters = 0;
    if (first > geometry.clusterCount + 1 || CountChain(first, clusters) != FatStatus::Ok)
        return FatStatus::Damaged;
    if (file.size > clusters * geometry.clusterBytes)
        return FatStatus::Damaged;
    file.firstCluster = first;
    file.cluster = first;
    return FatStatus::Ok;
}

FatStatus FatVolume::SeekCluster(FatFile& file, uint32_t index)
{
    if (index < file.clusterIndex) {
        file.cluster = file.firstCluster;
        file.clusterIndex = 0;
    }
    while (file.clusterIndex < index) {
        uint32_t next = 0;
        if (NextCluster(file.cluster, next) != Link::Next)
            return FatStatus::Damaged;
        file.cluster = next;
        ++file.clusterIndex;
    }
    return FatStatus::Ok;
}

// The end of the run of clusters that lie one after another on the image from
// `cluster` on, so that one host read fills the buffer for many records.
uint64_t FatVolume::RunEnd(uint32_t cluster, uint64_t offset)
{
    uint64_t end = ClusterOffset(cluster) + geometry.clusterBytes;
    for (uint32_t next = 0; end - offset < kDataBufferBytes; cluster = next, end += geometry.clusterBytes)
        if (NextCluster(cluster, next) != Link::Next || next != cluster + 1)
            break;
    return std::min<uint64_t>(end, offset + kDataBufferBytes);
}

RecordRead FatVolume::ReadRecord(FatFile& file, uint32_t record, std::span<uint8_t, 128> out)
{
    if (!Mounted() || file.generation != generation)
        return RecordRead::DiskError;
    const uint64_t position = uint64_t{record} * out.size();
    if (position >= file.size)
        return RecordRead::EndOfFile;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(out.size(), file.size - position));
    if (SeekCluster(file, static_cast<uint32_t>(position / geometry.clusterBytes)) != FatStatus::Ok)
        return RecordRead::DiskError;
    const uint64_t offset = ClusterOffset(file.cluster) + position % geometry.clusterBytes;
    const uint8_t* bytes = Cached(offset, length);
    if (bytes == nullptr)
        bytes = Load(offset, length, RunEnd(file.cluster, offset));
    // A sector the image records as unreadable fails the records that lie in it, not the
    // ones read ahead with it.
    if (bytes == nullptr && reader->LastFailureIsBadSector())
        bytes = Load(offset, length, offset + length);
    if (bytes == nullptr)
        return reader->LastFailureIsBadSector() ? RecordRead::ReadFailure : RecordRead::DiskError;
    std::memcpy(out.data(), bytes, length);
    std::fill(out.begin() + length, out.end(), uint8_t{0});
    return length == out.size() ? RecordRead::Full : RecordRead::Partial;
}

FatStatus FatVolume::OpenDirectory(const DirEntry& entry, FatFile& directory)
{
    if (!Mounted())
        return FatStatus::Damaged;
    directory = FatFile{};
    directory.generation = generation;
    const uint32_t first = FirstClusterOf(entry);
    if (first == 0 || (geometry.type == FatType::Fat32 && first == geometry.rootCluster))
        return FatStatus::Ok;
    uint64_t clusters = 0;
    if (first > geometry.clusterCount + 1 || CountChain(first, clusters) != FatStatus::Ok)
        return FatStatus::Damaged;
    directory.size = static_cast<uint32_t>(std::min<uint64_t>(clusters * geometry.clusterBytes,
                                                              uint64_t{kMaxDirectorySlots} * 32));
    directory.firstCluster = first;
    directory.cluster = first;
    return FatStatus::Ok;
}

FatStatus FatVolume::ReadDirectoryEntry(FatFile& directory, uint32_t slot, DirEntry& out)
{
    if (directory.firstCluster == 0)
        return directory.generation == generation ? ReadRootEntry(slot, out) : FatStatus::Damaged;
    if (uint64_t{slot} * 32 >= directory.size)
        return FatStatus::End;
    std::array<uint8_t, 128> record{};
    constexpr uint32_t kSlotsPerRecord = 128 / 32;
    if (ReadRecord(directory, slot / kSlotsPerRecord, record) != RecordRead::Full)
        return FatStatus::Damaged;
    std::memcpy(out.bytes.data(), &record[(slot % kSlotsPerRecord) * 32], out.bytes.size());
    return out.bytes[0] == 0x00 ? FatStatus::End : FatStatus::Ok;
}

// The FAT's entry for `cluster`, whatever it holds (free, a link, an end mark).
bool FatVolume::FatValue(uint32_t cluster, uint32_t& value)
{
    const uint32_t bytes = geometry.type == FatType::Fat32 ? 4 : 2;
    const uint64_t offset = geometry.type == FatType::Fat12 ? cluster + cluster / 2 : uint64_t{cluster} * bytes;
    std::array<uint8_t, 4> raw{};
    for (uint32_t i = 0; i < bytes; ++i)
        if (!FatByte(offset + i, raw[i]))
            return false;
    value = Get32(raw.data());
    if (geometry.type == FatType::Fat12)
        value = (cluster & 1) != 0 ? value >> 4 : value & 0x0FFF;
    else if (geometry.type == FatType::Fat16)
        value &= 0xFFFF;
    else
        value &= 0x0FFFFFFF;
    return true;
}

FatStatus FatVolume::ReadFacts(FatFacts& out)
{
    out = FatFacts{};
    if (!Mounted())
        return FatStatus::Damaged;
    std::array<uint8_t, 512> sector{};
    if (!reader->ReadAt(geometry.volumeOffset, sector))
        return FatStatus::Damaged;
    uint8_t firstFatByte = 0;
    if (!FatByte(0, firstFatByte))
        return FatStatus::Damaged;
    // A DOS 1.x disk carries no parameter block: its media byte's floppy stands for it.
    if (!HasParameterBlock(sector) && !Dos1BootSector(firstFatByte, imageSize, sector))
        return FatStatus::Damaged;
    out.media = sector[21];
    out.bytesPerSector = Get16(&sector[11]);
    out.sectorsPerTrack = Get16(&sector[24]);
    out.heads = Get16(&sector[26]);
    const uint32_t totalSectors = Get16(&sector[19]) != 0 ? Get16(&sector[19]) : Get32(&sector[32]);
    if (out.sectorsPerTrack != 0 && out.heads != 0)
        out.cylinders = static_cast<uint16_t>(
            std::min<uint32_t>(totalSectors / (uint32_t{out.sectorsPerTrack} * out.heads), 0xFFFF));
    const size_t extended = geometry.type == FatType::Fat32 ? 64 : 36;
    if (sector[extended + 2] == 0x29) {
        out.hasSerial = true;
        out.serial = Get32(&sector[extended + 3]);
    }
    out.totalBytes = uint64_t{geometry.clusterCount} * geometry.clusterBytes;
    for (uint32_t cluster = 2; cluster < geometry.clusterCount + 2; ++cluster) {
        uint32_t value = 0;
        if (!FatValue(cluster, value))
            return FatStatus::Damaged;
        if (value == 0)
            out.freeBytes += geometry.clusterBytes;
    }
    return FatStatus::Ok;
}

}  // namespace platform::host
