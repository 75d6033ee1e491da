// Teledisk: a 12-byte file header (signature, sequence, check, version, data rate,
// drive type, stepping with bit 7 for a comment block, DOS allocation flag, sides, CRC),
// the comment block, then tracks (sector count, cylinder, head, CRC; FFh ends the image)
// of sectors (cylinder, head, number, size code, flags, CRC) each followed by a data
// block unless its flags say no data: length, encoding (0 raw, 1 a repeated 2-byte
// pattern, 2 run-length fragments), bytes. Flags 02h (data error) and 10h/20h (no data)
// make the sector unreadable.
#include "platform/host/drives/image/td0_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::host {

uint16_t Td0Crc(std::span<const uint8_t> bytes, uint16_t crc)
{
    for (const uint8_t b : bytes) {
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

bool IsTd0Header(std::span<const uint8_t> head)
{
    if (head.size() < 12 || !((head[0] == 'T' && head[1] == 'D') || (head[0] == 't' && head[1] == 'd')))
        return false;
    return Td0Crc(head.first(10)) == (uint16_t{head[10]} | uint16_t{head[11]} << 8);
}

// --- The advanced compression ---------------------------------------------------------

namespace {

// The upper six bits of a window position, by the first byte of its code, and the
// code's length in bits.
struct PositionTables {
    std::array<uint8_t, 256> code{};
    std::array<uint8_t, 256> length{};
    constexpr PositionTables()
    {
        // Groups of equal codes: 1 code of 32 bytes (3 bits), 3 of 16 (4), 8 of 8 (5),
        // 12 of 4 (6), 24 of 2 (7), 16 of 1 (8).
        constexpr std::array<std::array<int, 3>, 6> groups{{{1, 32, 3}, {3, 16, 4}, {8, 8, 5}, {12, 4, 6}, {24, 2, 7}, {16, 1, 8}}};
        int byte = 0;
        int value = 0;
        for (const auto& g : groups)
            for (int c = 0; c < g[0]; ++c, ++value)
                for (int k = 0; k < g[1]; ++k, ++byte) {
                    code[static_cast<size_t>(byte)] = static_cast<uint8_t>(value);
                    length[static_cast<size_t>(byte)] = static_cast<uint8_t>(g[2]);
                }
    }
};
constexpr PositionTables kPositions;

}  // namespace

void Td0Decoder::Tree::Start()
{
    for (int i = 0; i < kSymbols; ++i) {
        freq[static_cast<size_t>(i)] = 1;
        son[static_cast<size_t>(i)] = static_cast<int16_t>(i + kTable);
        parent[static_cast<size_t>(i + kTable)] = static_cast<int16_t>(i);
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
        freq[static_cast<size_t>(j)] = static_cast<uint16_t>(freq[static_cast<size_t>(i)] + freq[static_cast<size_t>(i + 1)]);
        son[static_cast<size_t>(j)] = static_cast<int16_t>(i);
        parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(i + 1)] = static_cast<int16_t>(j);
    }
    freq[kTable] = 0xFFFF;
    parent[kRoot] = 0;
}

void Td0Decoder::Tree::Rebuild()
{
    // Halve the leaves' counts, collect them at the front, then build the inner nodes
    // again, each placed in order of its count.
    int j = 0;
    for (int i = 0; i < kTable; ++i)
        if (son[static_cast<size_t>(i)] >= kTable) {
            freq[static_cast<size_t>(j)] = static_cast<uint16_t>((freq[static_cast<size_t>(i)] + 1) / 2);
            son[static_cast<size_t>(j)] = son[static_cast<size_t>(i)];
            ++j;
        }
    for (int i = 0, n = kSymbols; n < kTable; i += 2, ++n) {
        const uint16_t f = static_cast<uint16_t>(freq[static_cast<size_t>(i)] + freq[static_cast<size_t>(i + 1)]);
        int k = n - 1;
        while (f < freq[static_cast<size_t>(k)])
            --k;
        ++k;
        std::copy_backward(freq.begin() + k, freq.begin() + n, freq.begin() + n + 1);
        freq[static_cast<size_t>(k)] = f;
        std::copy_backward(son.begin() + k, son.begin() + n, son.begin() + n + 1);
        son[static_cast<size_t>(k)] = static_cast<int16_t>(i);
    }
    for (int i = 0; i < kTable; ++i) {
        const int k = son[static_cast<size_t>(i)];
        if (k >= kTable)
            parent[static_cast<size_t>(k)] = static_cast<int16_t>(i);
        else
            parent[static_cast<size_t>(k)] = parent[static_cast<size_t>(k + 1)] = static_cast<int16_t>(i);
    }
}

void Td0Decoder::Tree::Update(int symbol)
{
    if (freq[kRoot] == kMaxFrequency)
        Rebuild();
    int c = parent[static_cast<size_t>(symbol + kTable)];
    do {
        const uint16_t k = ++freq[static_cast<size_t>(c)];
        // Keep the counts in order: swap the node with the last one of a smaller count.
        int l = c + 1;
        if (k > freq[static_cast<size_t>(l)]) {
            while (k > freq[static_cast<size_t>(++l)]) {
            }
            --l;
            freq[static_cast<size_t>(c)] = freq[static_cast<size_t>(l)];
            freq[static_cast<size_t>(l)] = k;
            const int i = son[static_cast<size_t>(c)];
            parent[static_cast<size_t>(i)] = static_cast<int16_t>(l);
            if (i < kTable)
                parent[static_cast<size_t>(i + 1)] = static_cast<int16_t>(l);
            const int j = son[static_cast<size_t>(l)];
            son[static_cast<size_t>(l)] = static_cast<int16_t>(i);
            parent[static_cast<size_t>(j)] = static_cast<int16_t>(c);
            if (j < kTable)
                parent[static_cast<size_t>(j + 1)] = static_cast<int16_t>(c);
            son[static_cast<size_t>(c)] = static_cast<int16_t>(j);
            c = l;
        }
        c = parent[static_cast<size_t>(c)];
    } while (c != 0);
}

Td0Decoder::Td0Decoder(ByteInput& input) : in(input)
{
    tree.Start();
    std::fill(window.begin(), window.end(), uint8_t{' '});
}

bool Td0Decoder::Bit(int& bit)
{
    while (bitCount <= 8) {
        uint8_t b = 0;
        if (!in.Get(b)) {
            // The last code ends inside the last byte: a few zero bytes flush it; a
            // stream that still wants bits after them has ended.
            if (++padding > 2) {
                ended = true;
                return false;
            }
            b = 0;
        }
        bits |= uint32_t{b} << (8 - bitCount);
        bitCount += 8;
    }
    bit = static_cast<int>((bits >> 15) & 1);
    bits = (bits << 1) & 0xFFFF;
    --bitCount;
    return true;
}

bool Td0Decoder::Byte(int& byte)
{
    byte = 0;
    for (int i = 0; i < 8; ++i) {
        int bit = 0;
        if (!Bit(bit))
            return false;
        byte = (byte << 1) | bit;
    }
    return true;
}

bool Td0Decoder::Symbol(int& symbol)
{
    int c = tree.son[kRoot];
    while (c < kTable) {
        int bit = 0;
        if (!Bit(bit))
            return false;
        c = tree.son[static_cast<size_t>(c + bit)];
    }
    symbol = c - kTable;
    tree.Update(symbol);
    return true;
}

bool Td0Decoder::Position(int& position)
{
    int i = 0;
    if (!Byte(i))
        return false;
    const int upper = kPositions.code[static_cast<size_t>(i)] << 6;
    for (int extra = kPositions.length[static_cast<size_t>(i)] - 2; extra > 0; --extra) {
        int bit = 0;
        if (!Bit(bit))
            return false;
        i = (i << 1) | bit;
    }
    position = upper | (i & 0x3F);
    return true;
}

bool Td0Decoder::Get(uint8_t& byte)
{
    if (ended)
        return false;
    if (copyLeft == 0) {
        int symbol = 0;
        if (!Symbol(symbol))
            return false;
        if (symbol < 256) {
            byte = static_cast<uint8_t>(symbol);
            window[static_cast<size_t>(r)] = byte;
            r = (r + 1) & (kWindow - 1);
            return true;
        }
        int position = 0;
        if (!Position(position))
            return false;
        copyFrom = (r - position - 1) & (kWindow - 1);
        copyLeft = symbol - 255 + kThreshold;
    }
    byte = window[static_cast<size_t>(copyFrom)];
    copyFrom = (copyFrom + 1) & (kWindow - 1);
    --copyLeft;
    window[static_cast<size_t>(r)] = byte;
    r = (r + 1) & (kWindow - 1);
    return true;
}

// --- The image ------------------------------------------------------------------------

namespace {

bool Fail(SectorImage& out, const char* why)
{
    out.Fail(why);
    return false;
}

uint32_t Word(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// One data block into `sector` (`size` bytes): false when it does not fill the sector
// exactly.
bool DecodeBlock(ByteInput& in, std::vector<uint8_t>& block, std::vector<uint8_t>& sector, uint32_t size)
{
    std::array<uint8_t, 3> head{};
    if (!in.Take(head))
        return false;
    const uint32_t length = Word(head.data());
    if (length == 0)
        return false;
    block.resize(length - 1);
    if (!in.Take(block))
        return false;
    sector.resize(size);
    const uint8_t method = head[2];
    if (method == 0) {
        if (block.size() != size)
            return false;
        std::copy(block.begin(), block.end(), sector.begin());
        return true;
    }
    if (method == 1) {
        if (block.size() != 4 || Word(block.data()) * 2 != size)
            return false;
        for (uint32_t i = 0; i < size; i += 2) {
            sector[i] = block[2];
            sector[i + 1] = block[3];
        }
        return true;
    }
    if (method != 2)
        return false;
    size_t filled = 0;
    for (size_t at = 0; at < block.size();) {
        if (at + 2 > block.size())
            return false;
        const uint32_t type = block[at];
        const uint32_t count = block[at + 1];
        at += 2;
        if (type == 0) {
            if (at + count > block.size() || filled + count > size)
                return false;
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), count, sector.begin() + static_cast<std::ptrdiff_t>(filled));
            at += count;
            filled += count;
            continue;
        }
        if (type > 7)
            return false;
        const uint32_t pattern = 1u << type;
        if (at + pattern > block.size() || filled + uint64_t{pattern} * count > size)
            return false;
        for (uint32_t i = 0; i < count; ++i, filled += pattern)
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), pattern, sector.begin() + static_cast<std::ptrdiff_t>(filled));
        at += pattern;
    }
    return filled == size;
}

bool ReadTracks(ByteInput& in, SectorImage& out)
{
    std::vector<uint8_t> block;
    std::vector<uint8_t> sector;
    for (;;) {
        std::array<uint8_t, 4> track{};
        if (!in.Get(track[0]))
            return Fail(out, "the Teledisk file ends before its last track");
        if (track[0] == 0xFF)
            break;
        if (!in.Take(std::span(track).subspan(1)))
            return Fail(out, "a track header ends early");
        const uint32_t cylinder = track[1];
        const uint32_t head = track[2] & 0x7F;
        for (uint32_t i = 0; i < track[0]; ++i) {
            std::array<uint8_t, 6> header{};
            if (!in.Take(header))
                return Fail(out, "a sector header ends early");
            const uint8_t flags = header[4];
            const bool hasData = (flags & 0x30) == 0;
            if (header[3] > 6) {
                if (hasData)
                    return Fail(out, "a sector size is out of range");
                continue;
            }
            const uint32_t size = 128u << header[3];
            bool added = false;
            if (!hasData) {
                added = out.Add(cylinder, head, header[2], {}, size, false);
            } else {
                if (!DecodeBlock(in, block, sector, size))
                    return Fail(out, "a sector's data block is damaged");
                added = out.Add(cylinder, head, header[2], sector, size, (flags & 0x02) == 0);
            }
            if (!added)
                return false;
        }
    }
    return out.Finish();
}

}  // namespace

bool ReadTd0Image(ImageReader& in, SectorImage& out)
{
    out.Clear();
    ForwardBytes bytes(in, 0);
    std::array<uint8_t, 12> header{};
    if (!bytes.Take(header) || !IsTd0Header(header))
        return Fail(out, "no Teledisk header");
    const bool advanced = header[0] == 't';
    // Version 1.x compressed with another method, which no disk of this kind needs.
    if (advanced && header[4] < 20)
        return Fail(out, "Teledisk compression of version 1.x");
    Td0Decoder decoder(bytes);
    ByteInput& body = advanced ? static_cast<ByteInput&>(decoder) : bytes;
    if ((header[7] & 0x80) != 0) {
        std::array<uint8_t, 10> comment{};
        if (!body.Take(comment) || !body.Skip(Word(&comment[2])))
            return Fail(out, "the comment block ends early");
    }
    return ReadTracks(body, out);
}

}  // namespace platform::host
