// Writers of the image forms that no Debian tool writes, for the collection tests: the
// Teledisk advanced compression (an encoder over the decoder's own adaptive tree, its
// output checked against libdsk's reader in the tests), ImageDisk files with chosen
// sector records (compressed fills, deleted data, data errors, sectors without data,
// cylinder and head maps, a table of sizes) made from a raw image, and the geometry of
// a raw floppy image.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/drives/image/td0_image.h"
#include "platform/services.h"

namespace image_forms {

using platform::host::Td0Decoder;

class BitWriter {
public:
    void Put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            current = static_cast<uint8_t>((current << 1) | ((value >> i) & 1));
            if (++used == 8) {
                bytes.push_back(current);
                current = 0;
                used = 0;
            }
        }
    }
    std::vector<uint8_t> Finish()
    {
        if (used != 0)
            bytes.push_back(static_cast<uint8_t>(current << (8 - used)));
        used = 0;
        return bytes;
    }

private:
    std::vector<uint8_t> bytes;
    uint8_t current = 0;
    int used = 0;
};

// LZSS with adaptive Huffman codes, as Teledisk's advanced compression: literals and
// matches of 3-60 bytes found through the last place of each 3-byte string.
inline std::vector<uint8_t> Td0Compress(const std::vector<uint8_t>& in)
{
    constexpr int N = Td0Decoder::kWindow;
    constexpr int F = Td0Decoder::kLookahead;
    Td0Decoder::Tree tree;
    tree.Start();
    BitWriter out;
    auto symbol = [&](int c) {
        std::vector<int> bits;
        for (int k = tree.parent[static_cast<size_t>(c + Td0Decoder::kTable)]; k != Td0Decoder::kRoot;
             k = tree.parent[static_cast<size_t>(k)])
            bits.push_back(k & 1);
        for (auto it = bits.rbegin(); it != bits.rend(); ++it)
            out.Put(static_cast<uint32_t>(*it), 1);
        tree.Update(c);
    };
    // The position codes: for each upper value, the first byte of its group and length.
    std::array<int, 64> firstByte{};
    std::array<int, 64> length{};
    {
        const int groups[6][3] = {{1, 32, 3}, {3, 16, 4}, {8, 8, 5}, {12, 4, 6}, {24, 2, 7}, {16, 1, 8}};
        int byte = 0;
        int value = 0;
        for (const auto& g : groups)
            for (int c = 0; c < g[0]; ++c, ++value, byte += g[1]) {
                firstByte[static_cast<size_t>(value)] = byte;
                length[static_cast<size_t>(value)] = g[2];
            }
    }
    std::unordered_map<uint32_t, size_t> last;
    for (size_t i = 0; i < in.size();) {
        size_t bestLength = 0;
        size_t bestFrom = 0;
        if (i + 3 <= in.size()) {
            const uint32_t key = uint32_t{in[i]} | uint32_t{in[i + 1]} << 8 | uint32_t{in[i + 2]} << 16;
            for (const size_t from : {i - 1, last.count(key) != 0 ? last[key] : i}) {
                if (from >= i || i - from > static_cast<size_t>(N - F))
                    continue;
                size_t n = 0;
                while (n < static_cast<size_t>(F) && i + n < in.size() && in[from + n] == in[i + n])
                    ++n;
                if (n > bestLength) {
                    bestLength = n;
                    bestFrom = from;
                }
            }
            last[key] = i;
        }
        if (bestLength >= 3) {
            symbol(static_cast<int>(bestLength) + 255 - Td0Decoder::kThreshold);
            const uint32_t position = static_cast<uint32_t>(i - bestFrom - 1);
            const size_t upper = position >> 6;
            out.Put(static_cast<uint32_t>(firstByte[upper] >> (8 - length[upper])), length[upper]);
            out.Put(position & 0x3F, 6);
            i += bestLength;
        } else {
            symbol(in[i]);
            ++i;
        }
    }
    return out.Finish();
}

// A Teledisk file with its body compressed: signature "td", the header CRC made anew.
inline std::vector<uint8_t> Td0Advanced(const std::vector<uint8_t>& normal)
{
    std::vector<uint8_t> header(normal.begin(), normal.begin() + 12);
    header[0] = 't';
    header[1] = 'd';
    header[4] = std::max<uint8_t>(header[4], 21);
    const uint16_t crc = platform::host::Td0Crc(std::span(header.data(), 10));
    header[10] = static_cast<uint8_t>(crc);
    header[11] = static_cast<uint8_t>(crc >> 8);
    const std::vector<uint8_t> body = Td0Compress(std::vector<uint8_t>(normal.begin() + 12, normal.end()));
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

struct Geometry {
    uint32_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectors = 0;
};

// The geometry a raw floppy's boot sector states.
inline Geometry GeometryOf(const std::vector<uint8_t>& raw)
{
    Geometry g;
    g.sectors = platform::Get16(&raw[24]);
    g.heads = platform::Get16(&raw[26]);
    g.cylinders = static_cast<uint32_t>(raw.size() / 512 / g.sectors / g.heads);
    return g;
}

// The record type of each sector (00h-08h), by cylinder, head, sector number (1-based)
// and its bytes; a fill type (even) is written as a fill only for a uniform sector.
using RecordType = std::function<uint8_t(uint32_t, uint32_t, uint32_t, const uint8_t*)>;

// An ImageDisk file of `raw`, mode 5 (250 kbps MFM): track 0 head 0 carries a cylinder
// and a head map, track 0 head 1 a table of sizes; sectors are stored in interleaved
// order (odd numbers first), so the reader must place them by number.
inline std::vector<uint8_t> MakeImd(const std::vector<uint8_t>& raw, const RecordType& type)
{
    const Geometry g = GeometryOf(raw);
    std::string text = "IMD 1.18: 01/02/1990 03:04:05\r\nmade by the collection tests\r\n\x1A";
    std::vector<uint8_t> out(text.begin(), text.end());
    for (uint32_t c = 0; c < g.cylinders; ++c)
        for (uint32_t h = 0; h < g.heads; ++h) {
            const bool maps = c == 0 && h == 0;
            const bool sizes = c == 0 && h == 1;
            out.push_back(5);
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(h | (maps ? 0xC0 : 0)));
            out.push_back(static_cast<uint8_t>(g.sectors));
            out.push_back(sizes ? 0xFF : 2);
            std::vector<uint32_t> order;
            for (uint32_t s = 1; s <= g.sectors; s += 2)
                order.push_back(s);
            for (uint32_t s = 2; s <= g.sectors; s += 2)
                order.push_back(s);
            for (const uint32_t s : order)
                out.push_back(static_cast<uint8_t>(s));
            if (maps) {
                out.insert(out.end(), g.sectors, static_cast<uint8_t>(c));
                out.insert(out.end(), g.sectors, static_cast<uint8_t>(h));
            }
            if (sizes)
                for (size_t i = 0; i < g.sectors; ++i) {
                    out.push_back(0x00);
                    out.push_back(0x02);
                }
            for (const uint32_t s : order) {
                const uint8_t* data = &raw[((uint64_t{c} * g.heads + h) * g.sectors + (s - 1)) * 512];
                uint8_t t = type(c, h, s, data);
                const bool uniform = std::all_of(data, data + 512, [&](uint8_t b) { return b == data[0]; });
                if (t != 0 && t % 2 == 0 && !uniform)
                    --t;
                out.push_back(t);
                if (t == 0)
                    continue;
                if (t % 2 == 0)
                    out.push_back(data[0]);
                else
                    out.insert(out.end(), data, data + 512);
            }
        }
    return out;
}

}  // namespace image_forms
