// Positioned reads from the bytes of one disk image or archive, whatever holds them: a
// host file, a stream decoded so far, sectors rebuilt from an archival format, or a
// test's memory. Every reader of a volume, a listing or a header reads through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform::host {

// Positioned reads from the bytes of one disk image.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual uint64_t Size() = 0;
    // Reads exactly out.size() bytes at `offset`; false on a short read or an error.
    [[nodiscard]] virtual bool ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
    // Size() is only an upper bound: a stream whose end is known once it is read there.
    virtual bool SizeIsBound() const { return false; }
    // The last failed ReadAt met a sector that the image records as unreadable (no data,
    // a data error): the image is sound, that sector is not.
    virtual bool LastFailureIsBadSector() const { return false; }
    // Why the image could not be read, for the drive's line; empty when nothing is known.
    virtual std::string_view Failure() const { return {}; }
};

// How a lister tells a disk image by a member's first bytes: `bytes` says how many to
// read for a member of a stated size (0: not stated), `isImage` whether they show one.
// The image room owns the test; the archive and member readers are handed it.
struct ImageLook {
    size_t (*bytes)(uint64_t size) = nullptr;
    bool (*isImage)(std::span<const uint8_t> head, uint64_t size) = nullptr;
    bool On() const { return isImage != nullptr; }
};

}  // namespace platform::host
