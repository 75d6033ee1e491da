// Reads the root directory of a CD-ROM image as DOS's CD-ROM extension showed it: an
// ISO 9660 or High Sierra volume, in 2,048-byte sectors or in raw 2,352-byte sectors
// (Mode 1, Mode 2 Form 1), found by its content. Names from the primary directory
// records (";1" and a trailing "." dropped), attribute 01h (02h for the existence bit),
// the six recording bytes of date and time with the zone offset ignored, multi-extent
// files joined; a file is read by its extents, only the sectors asked for. Takes an
// ImageReader; the CD drive, its tests, the fuzz target and the benchmark call it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/members/member_drive.h"

namespace platform::host {

// Where the user data of sector n lies: base + n * sectorBytes + userOffset, 2,048
// bytes of it a sector.
struct CdLayout {
    uint64_t base = 0;
    uint32_t sectorBytes = 2048;
    uint32_t userOffset = 0;
};

// The layout of the CD volume whose sector 0 lies at `base`: 2,048-byte sectors, or raw
// sectors told by their sync bytes and mode; none when sector 16 holds no ISO 9660 or
// High Sierra volume descriptor.
std::optional<CdLayout> FindCdLayout(ImageReader& reader, uint64_t base = 0);

// One piece of a file: `length` bytes from logical byte `start` of the volume.
struct CdExtent {
    uint64_t start = 0;
    uint32_t length = 0;
};

class CdVolume {
public:
    static constexpr uint32_t kSectorBytes = 2048;
    // A root directory larger than this is damage: no CD-ROM of DOS files had one.
    static constexpr uint32_t kMaxRootBytes = 16 * 1024 * 1024;
    static constexpr size_t kMaxExtents = 4 * MemberList::kMaxMembers;

    // Reads the volume descriptors up to the primary one. False: none, or damaged.
    [[nodiscard]] bool Mount(ImageReader& reader, const CdLayout& layout);
    // The root directory's files and folders into `list` (member locator: first extent,
    // extra: the number of extents). False: a record that runs past its sector or is
    // shorter than its name, a root past the image, too many entries.
    [[nodiscard]] bool ListRoot(MemberList& list);
    // The same for the directory of `bytes` bytes at logical byte `start` (a folder's
    // extent, as its record states it), bounded as the root is.
    [[nodiscard]] bool ListDirectory(uint64_t start, uint64_t bytes, MemberList& list);
    // `out.size()` bytes of the volume's user data from logical byte `offset`.
    [[nodiscard]] bool ReadUser(uint64_t offset, std::span<uint8_t> out);
    const CdExtent& Extent(size_t index) const { return extents[index]; }

private:
    [[nodiscard]] bool ReadSector(uint32_t sector, std::span<uint8_t, kSectorBytes> out);
    [[nodiscard]] bool AddRecord(const uint8_t* record, MemberList& list);
    [[nodiscard]] bool EndPending(MemberList& list);

    ImageReader* reader = nullptr;
    CdLayout layout{};
    bool highSierra = false;
    uint32_t blockBytes = kSectorBytes;
    uint64_t rootStart = 0;
    uint32_t rootBytes = 0;
    std::vector<CdExtent> extents;
    // A multi-extent file while its records are being joined.
    bool pending = false;
    bool pendingMore = false;
    std::vector<char> pendingName;
    Member pendingMember;
    std::array<uint8_t, kSectorBytes> sector{};
};

// The member source of a CD drive: the volume at `layout` in the file it is given.
class CdSource final : public MemberSource {
public:
    explicit CdSource(const CdLayout& layout) : layout(layout) {}
    [[nodiscard]] bool List(ImageReader& reader, MemberList& list) override;
    [[nodiscard]] bool Start(const MemberList& list, size_t index) override;
    [[nodiscard]] bool Seek(uint64_t position) override;
    [[nodiscard]] ptrdiff_t Read(std::span<uint8_t> out) override;
    std::string Format() const override { return "CD-ROM image"; }

private:
    CdLayout layout;
    CdVolume volume;
    uint64_t firstExtent = 0;
    uint64_t extentCount = 0;
    uint64_t extent = 0;        // the extent being read
    uint64_t extentOffset = 0;  // bytes of it read
};

}  // namespace platform::host
