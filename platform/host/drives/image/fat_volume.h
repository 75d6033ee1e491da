// Reads a FAT12, FAT16 or FAT32 volume out of a disk image: finds the volume (a bare
// volume or the first FAT partition of an MBR), checks its boot sector, lists the root
// directory as raw 32-byte entries and reads files by their cluster chains in 128-byte
// records. It takes an ImageReader; the image drive and the tests call it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/image/sector_image.h"
#include "platform/services.h"

namespace platform::host {

enum class FatType : uint8_t { Fat12 = 12, Fat16 = 16, Fat32 = 32 };

// Where the parts of a volume lie, as absolute offsets into the image.
struct FatGeometry {
    FatType type = FatType::Fat12;
    uint64_t volumeOffset = 0;
    uint32_t bytesPerSector = 0;
    uint32_t clusterBytes = 0;
    uint32_t clusterCount = 0;   // data clusters, numbered 2 .. clusterCount + 1
    uint64_t fatOffset = 0;      // the FAT copy in use
    uint64_t fatBytes = 0;
    uint64_t rootOffset = 0;     // FAT12/16: the fixed root region
    uint32_t rootEntries = 0;    // FAT12/16: slots in that region
    uint32_t rootCluster = 0;    // FAT32: first cluster of the root chain
    uint64_t dataOffset = 0;     // cluster 2
};

// The boot sector's parameters checked and turned into a geometry; none when the sector
// is not a FAT boot sector whose volume lies within `volumeBytes` (`why`, when given,
// then says which parameter is not). The media byte is not one of them: a sound
// parameter block makes a FAT volume whatever its media byte.
std::optional<FatGeometry> ParseBootSector(std::span<const uint8_t, 512> sector, uint64_t volumeOffset,
                                           uint64_t volumeBytes, std::string* why = nullptr);

// The boot sector holds a parameter block at all: bytes per sector a power of two from
// 128 to 4096, sectors per cluster a power of two up to 128, reserved sectors and FATs
// present (at most four FATs). A disk without one is a DOS 1.x disk or none.
bool HasParameterBlock(std::span<const uint8_t, 512> sector);

// The image size of a standard floppy whose first FAT begins with `media` (FEh 160 KB,
// FCh 180 KB, FFh 320 KB, FDh 360 KB, F9h 720 KB or 1.2 MB, F0h 1.44 MB); 0 for any other.
// `size` picks between the two layouts of F9h.
uint64_t Dos1FloppySize(uint8_t media, uint64_t size);

// The boot sector a DOS 1.x disk of `size` bytes with that media byte would have carried:
// the standard layout of that floppy, for ParseBootSector. False for no standard floppy.
bool Dos1BootSector(uint8_t media, uint64_t size, std::span<uint8_t, 512> sector);

// The geometry DOS reads a disk of sectors by: the parameter block's sectors per track,
// heads and sectors (for as many cylinders as those fill), or for a disk without one the
// standard floppy its FAT's media byte names (`fat`: the first bytes of its second
// sector; `firstTrackSectors`, the highest sector number of cylinder 0 head 0, picks
// between F9h's two). None when neither gives one.
std::optional<TrackGeometry> DosTrackGeometry(std::span<const uint8_t, 512> boot, std::span<const uint8_t> fat,
                                              uint32_t firstTrackSectors);

// The first bytes of an image (at least 1 KiB, or the whole image) look like a FAT disk:
// a boot sector with a volume, an MBR with a FAT partition, or a DOS 1.x floppy.
// `size` is the image's size, or 0 when it is not known yet (the DOS 1.x form is then
// taken on its FAT's first bytes alone).
bool LooksLikeFatImage(std::span<const uint8_t> head, uint64_t size);

enum class MountResult : uint8_t { Mounted, NotFat, GptDisk, ReadFailed };

// Ok: the operation succeeded. End: no more entries (or end of file). Damaged: the
// image contradicts itself or could not be read where it had to be.
enum class FatStatus : uint8_t { Ok, End, Damaged };

// What a stored entry is to the directory search.
enum class EntryKind : uint8_t { InUse, Deleted, LongName };

// Classifies a stored entry and gives it the name the system reports: a first byte of
// 05h stands for E5h, which a deleted entry holds.
EntryKind PrepareEntry(DirEntry& entry);

// One open file of a volume: where it starts, how long it is, how far it is read.
struct FatFile {
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    uint32_t cluster = 0;        // the cluster at index clusterIndex of the chain
    uint32_t clusterIndex = 0;
    uint32_t generation = 0;     // the mount it belongs to
};

// What a volume's boot sector and FAT say of its disk, for a catalogue of whole disks.
// A DOS 1.x disk has the geometry of the standard floppy its media byte names.
struct FatFacts {
    uint8_t media = 0;
    bool hasSerial = false;  // an extended boot record (signature 29h) holds a serial
    uint32_t serial = 0;
    uint16_t cylinders = 0;
    uint16_t heads = 0;
    uint16_t sectorsPerTrack = 0;
    uint16_t bytesPerSector = 0;
    uint64_t totalBytes = 0;  // the data clusters, as DOS counts a disk's space
    uint64_t freeBytes = 0;   // the clusters the FAT marks free
};

class FatVolume {
public:
    MountResult Mount(ImageReader& reader);
    // Why the last Mount found no FAT volume (NotFat, GptDisk), for the drive's line.
    std::string_view Refusal() const { return refusal; }
    void Unmount();
    bool Mounted() const { return reader != nullptr; }
    const FatGeometry& Geometry() const { return geometry; }

    // The stored bytes of root slot `slot` (0-based); End at the end of the root
    // region or chain, or at an entry whose first byte is 00h, which ends the directory.
    [[nodiscard]] FatStatus ReadRootEntry(uint32_t slot, DirEntry& out);
    // Checks the whole chain of `entry` (no loop, every link inside the volume, long
    // enough for the size) and opens it.
    [[nodiscard]] FatStatus OpenFile(const DirEntry& entry, FatFile& file);
    // Record `record` (128 bytes each, 0-based) into `out`: Full, Partial (NUL-filled),
    // EndOfFile, or DiskError for a damaged chain, a failed read or a stale file.
    [[nodiscard]] RecordRead ReadRecord(FatFile& file, uint32_t record, std::span<uint8_t, 128> out);
    // Opens the subdirectory `entry` names for ReadDirectoryEntry: its chain checked as a
    // file's is (no loop, every link inside the volume, no longer than the volume), its
    // size the chain's, at most 65,536 entries. A first cluster of 0 (the ".." of a
    // folder of the root) is the root.
    [[nodiscard]] FatStatus OpenDirectory(const DirEntry& entry, FatFile& directory);
    // The stored bytes of slot `slot` of an opened subdirectory, as ReadRootEntry's.
    [[nodiscard]] FatStatus ReadDirectoryEntry(FatFile& directory, uint32_t slot, DirEntry& out);
    // The disk's facts; Damaged when the boot sector or the FAT cannot be read.
    [[nodiscard]] FatStatus ReadFacts(FatFacts& out);

private:
    enum class Link : uint8_t { Next, End, Broken };
    std::optional<FatGeometry> Dos1Volume(ImageReader& source, uint64_t& size);
    MountResult Refuse(MountResult result, std::string why);
    [[nodiscard]] Link NextCluster(uint32_t cluster, uint32_t& next);
    [[nodiscard]] bool FatValue(uint32_t cluster, uint32_t& value);
    [[nodiscard]] bool FatByte(uint64_t offset, uint8_t& out);
    const uint8_t* Cached(uint64_t offset, uint32_t length) const;
    [[nodiscard]] const uint8_t* Load(uint64_t offset, uint32_t length, uint64_t limit);
    [[nodiscard]] FatStatus CountChain(uint32_t first, uint64_t& clusters);
    [[nodiscard]] FatStatus SeekCluster(FatFile& file, uint32_t index);
    uint64_t RunEnd(uint32_t cluster, uint64_t offset);
    uint32_t FirstClusterOf(const DirEntry& entry) const;
    uint64_t ClusterOffset(uint32_t cluster) const;

    static constexpr uint32_t kFatWindowBytes = 16 * 1024;
    static constexpr uint32_t kDataBufferBytes = 64 * 1024;
    static constexpr uint32_t kMaxDirectorySlots = 65536;

    ImageReader* reader = nullptr;
    std::string refusal;
    uint64_t imageSize = 0;
    FatGeometry geometry{};
    uint32_t generation = 0;
    // The root chain as last walked, so that slot after slot costs one step.
    uint32_t rootWalkCluster = 0;
    uint32_t rootWalkIndex = 0;
    uint64_t fatWindowStart = 0;
    uint32_t fatWindowLength = 0;
    uint64_t dataStart = 0;
    uint32_t dataLength = 0;
    // Left unset: only the bytes a read filled (fatWindowLength, dataLength) are used, so
    // a run touches only the pages it reads into.
    std::array<uint8_t, kFatWindowBytes> fatWindow;
    std::array<uint8_t, kDataBufferBytes> data;
};

}  // namespace platform::host
