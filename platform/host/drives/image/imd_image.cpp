// ImageDisk track records: mode, cylinder, head (bit 7: a cylinder map follows, bit 6: a
// head map), sector count, size code (128 << code, or FFh: a table of sizes), the sector
// numbers, then one record per sector: 00h no data; 01h data; 02h one fill byte; 03h/04h
// the same with deleted data; 05h/06h with a data error; 07h/08h deleted with an error.
// Sectors are placed by the track's cylinder and head and their own numbers.
#include "platform/host/drives/image/imd_image.h"

#include <array>
#include <cstring>
#include <vector>

namespace platform::host {

bool IsImdHeader(std::span<const uint8_t> head) { return head.size() >= 4 && std::memcmp(head.data(), "IMD ", 4) == 0; }

namespace {

constexpr uint32_t kMaxSectorBytes = 16384;

bool Fail(SectorImage& out, const char* why)
{
    out.Fail(why);
    return false;
}

}  // namespace

bool ReadImdImage(ImageReader& in, SectorImage& out)
{
    out.Clear();
    ForwardBytes bytes(in, 0);
    uint8_t b = 0;
    std::array<uint8_t, 4> magic{};
    if (!bytes.Take(magic) || !IsImdHeader(magic))
        return Fail(out, "no ImageDisk header");
    do {
        if (!bytes.Get(b))
            return Fail(out, "the ImageDisk comment has no end");
    } while (b != 0x1A);

    std::array<uint8_t, 256> numbers{};
    std::array<uint16_t, 256> sizes{};
    std::vector<uint8_t> data;
    for (;;) {
        std::array<uint8_t, 5> track{};
        if (!bytes.Get(track[0])) {
            if (bytes.Failed())
                return Fail(out, "the ImageDisk file cannot be read");
            break;
        }
        if (!bytes.Take(std::span(track).subspan(1)))
            return Fail(out, "a track record ends early");
        const uint8_t mode = track[0];
        const uint32_t cylinder = track[1];
        const uint8_t headFlags = track[2];
        const uint32_t count = track[3];
        const uint8_t sizeCode = track[4];
        if (mode > 5 || (headFlags & 0x3E) != 0 || (sizeCode > 6 && sizeCode != 0xFF))
            return Fail(out, "a track record is damaged");
        if (!bytes.Take(std::span(numbers.data(), count)))
            return Fail(out, "a track record ends early");
        // The cylinder and head maps hold the sectors' ID fields; the layout follows the
        // track they were read from.
        if (((headFlags & 0x80) != 0 && !bytes.Skip(count)) || ((headFlags & 0x40) != 0 && !bytes.Skip(count)))
            return Fail(out, "a track record ends early");
        for (uint32_t i = 0; i < count; ++i) {
            if (sizeCode != 0xFF) {
                sizes[i] = static_cast<uint16_t>(128u << sizeCode);
                continue;
            }
            std::array<uint8_t, 2> word{};
            if (!bytes.Take(word))
                return Fail(out, "a track record ends early");
            const uint32_t size = uint32_t{word[0]} | uint32_t{word[1]} << 8;
            if (size == 0 || size > kMaxSectorBytes)
                return Fail(out, "a sector size is out of range");
            sizes[i] = static_cast<uint16_t>(size);
        }
        const uint32_t head = headFlags & 0x01;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t type = 0;
            if (!bytes.Get(type))
                return Fail(out, "a sector record ends early");
            if (type > 8)
                return Fail(out, "a sector record is damaged");
            const uint32_t size = sizes[i];
            // 05h-08h carry a data error: kept as unreadable, as a sector without data.
            const bool error = type >= 5;
            bool added = true;
            if (type == 0) {
                added = out.Add(cylinder, head, numbers[i], {}, size, false);
            } else if (type % 2 == 0) {
                uint8_t fill = 0;
                if (!bytes.Get(fill))
                    return Fail(out, "a sector record ends early");
                added = error ? out.Add(cylinder, head, numbers[i], {}, size, false)
                              : out.AddFill(cylinder, head, numbers[i], fill, size);
            } else {
                data.resize(size);
                if (!bytes.Take(data))
                    return Fail(out, "a sector record ends early");
                added = out.Add(cylinder, head, numbers[i], data, size, !error);
            }
            if (!added)
                return false;
        }
    }
    return out.Finish();
}

}  // namespace platform::host
