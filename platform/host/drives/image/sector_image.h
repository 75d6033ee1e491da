// A disk image rebuilt from the sector records of an archival format (ImageDisk,
// Teledisk): the sectors laid out by cylinder, head and sector number as one image that
// the FAT reader reads like a raw one. A sector recorded without data or with a data
// error is kept as unreadable: a read that meets it fails as a bad sector. The ImageDisk
// and Teledisk readers fill one; the image source hands it to the FAT volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/bytes/image_reader.h"

namespace platform::host {

// Where DOS finds a disk's sectors: by cylinder, head and sector number (from 1), each
// track holding `sectorsPerTrack` sectors of `bytesPerSector` bytes.
struct TrackGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t heads = 0;
    uint32_t cylinders = 0;
};

class SectorImage final : public ImageReader {
public:
    // The most an archival image may rebuild to: far above the 2.88 MB of the largest
    // floppy these formats hold, and the bound on what one costs in memory.
    static constexpr size_t kMaxBytes = 8u << 20;
    static constexpr size_t kMaxSectors = 65536;

    void Clear();
    // One sector record; `data` empty with readable false for one without data. False
    // (and Failure set) when the image would grow past its bounds. A second record of the
    // same cylinder, head and number is passed over.
    [[nodiscard]] bool Add(uint32_t cylinder, uint32_t head, uint32_t number, std::span<const uint8_t> data,
                           uint32_t size, bool readable);
    // Appends `size` copies of `fill` as a readable sector.
    [[nodiscard]] bool AddFill(uint32_t cylinder, uint32_t head, uint32_t number, uint8_t fill, uint32_t size);
    // Lays the sectors out in order; false when there are none.
    [[nodiscard]] bool Finish();
    void Fail(std::string_view why);
    // After Finish: lays the sectors out by `geometry` in place of one after another. A
    // sector outside it is left out; a place no sector of its size was recorded for
    // reads as a bad sector. False (the layout left as it was) past the image's bounds.
    [[nodiscard]] bool LayOut(const TrackGeometry& geometry);
    // The bytes recorded for a sector, empty when it was not recorded or holds no data.
    std::span<const uint8_t> SectorData(uint32_t cylinder, uint32_t head, uint32_t number) const;
    // The highest sector number recorded on cylinder 0, head 0.
    uint32_t FirstTrackSectors() const;

    uint64_t Size() override { return size; }
    [[nodiscard]] bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool LastFailureIsBadSector() const override { return badSector; }
    std::string_view Failure() const override { return failure; }
    size_t SectorCount() const { return sectors.size(); }

private:
    struct Sector {
        uint64_t key = 0;          // cylinder, head, number: the order of the layout
        uint32_t dataOffset = 0;   // into bytes
        uint32_t size = 0;
        uint64_t imageOffset = 0;  // where it lies in the rebuilt image
        bool readable = true;
    };
    static uint64_t Key(uint32_t cylinder, uint32_t head, uint32_t number)
    {
        return (uint64_t{cylinder} << 16) | (uint64_t{head & 0xFF} << 8) | (number & 0xFF);
    }
    const Sector* Find(uint64_t key) const;
    [[nodiscard]] bool Push(uint32_t cylinder, uint32_t head, uint32_t number, uint32_t length, bool readable);

    std::vector<uint8_t> bytes;
    std::vector<Sector> sectors;
    uint64_t size = 0;
    bool badSector = false;
    std::string failure;
};

// The bytes of an image read front to back in blocks: what the archival readers parse
// from. A stream's end (a reader whose size is only a bound) is an end, not a failure.
class ByteInput {
public:
    virtual ~ByteInput() = default;
    [[nodiscard]] virtual bool Get(uint8_t& byte) = 0;
    [[nodiscard]] bool Take(std::span<uint8_t> out);
    [[nodiscard]] bool Skip(size_t count);
};

class ForwardBytes final : public ByteInput {
public:
    ForwardBytes(ImageReader& reader, uint64_t start) : reader(reader), position(start) {}
    [[nodiscard]] bool Get(uint8_t& byte) override;
    // The last Get found no byte because the reader failed, not at its end.
    bool Failed() const { return failed; }

private:
    [[nodiscard]] bool Fill();
    ImageReader& reader;
    uint64_t position;
    std::vector<uint8_t> block;
    size_t blockLength = 0;
    size_t blockIndex = 0;
    bool failed = false;
};

}  // namespace platform::host
