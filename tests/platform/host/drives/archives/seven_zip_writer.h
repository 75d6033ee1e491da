// A small writer of 7z archives for the tests of the 7z readers and their bounds, where
// no tool writes the lying headers they need: a number as a 7z header writes it, and an
// archive of given packed streams and next header with both CRCs sealed.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace seven_zip_test {

// A number as a 7z header writes it: the leading one bits of its first byte count the
// bytes that follow (low byte first), the rest of the first byte holds the high bits.
inline std::vector<uint8_t> SevenZipNumber(uint64_t value)
{
    int extra = 0;
    while (extra < 8 && value >= uint64_t{1} << (7 * (extra + 1)))
        ++extra;
    std::vector<uint8_t> out(1, static_cast<uint8_t>(0xFF00u >> extra));
    if (extra < 8)
        out[0] = static_cast<uint8_t>(out[0] | (value >> (8 * extra)));
    for (int i = 0; i < extra; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// A 7z archive: the start header, `packed` (its packed streams), then `header` as its
// next header, both CRCs sealed.
inline std::vector<uint8_t> SevenZipOf(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& header)
{
    std::vector<uint8_t> out = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    out.resize(32);
    const auto put = [&](size_t at, uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(12, packed.size(), 8);
    put(20, header.size(), 8);
    put(28, ::crc32(0, header.data(), static_cast<uInt>(header.size())), 4);
    put(8, ::crc32(0, &out[12], 20), 4);
    out.insert(out.end(), packed.begin(), packed.end());
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

}  // namespace seven_zip_test
