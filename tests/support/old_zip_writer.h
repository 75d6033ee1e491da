// Small encoders of the zip methods no tool of the system writes (Shrink, Reduce with
// factors 1 to 4, Implode with either window and two or three trees) and a writer of a
// zip of such members. They aim at valid streams that use every code the decoders know,
// not at good compression: Shrink clears its table partially every `clearEvery` codes
// and when it is full, and grows its codes to 13 bits, Reduce escapes DLE bytes and sends long matches
// through follower sets, Implode sends lengths past 63. The archives are checked by
// independent readers (unzip -t, unar) in the tests, so a fault here shows there.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace old_zip_test {

// Bits least significant first, as every zip method packs them.
class BitWriter {
public:
    void Put(uint32_t value, unsigned bits)
    {
        accumulator |= static_cast<uint64_t>(value & ((uint64_t{1} << bits) - 1)) << count;
        count += bits;
        while (count >= 8) {
            bytes.push_back(static_cast<uint8_t>(accumulator));
            accumulator >>= 8;
            count -= 8;
        }
    }
    std::vector<uint8_t> Finish()
    {
        if (count > 0)
            bytes.push_back(static_cast<uint8_t>(accumulator));
        count = 0;
        accumulator = 0;
        return std::move(bytes);
    }

private:
    std::vector<uint8_t> bytes;
    uint64_t accumulator = 0;
    unsigned count = 0;
};

// ---- Shrink: LZW as the decoder keeps its table, codes added at the lowest free code.
inline std::vector<uint8_t> Shrink(std::string_view data, size_t clearEvery = 700)
{
    constexpr int kCodes = 8192;
    constexpr int kFree = -1;
    std::vector<int> parent(kCodes, kFree);
    std::vector<uint8_t> suffix(kCodes, 0);
    std::map<uint32_t, int> lookup;  // parent << 8 | byte -> code
    int lastFree = 256;
    int freeAhead = kCodes - 257;  // free codes above lastFree
    unsigned codeSize = 9;
    BitWriter out;
    const auto add = [&](int prefix, uint8_t byte) {
        int next = lastFree + 1;
        while (next < kCodes && parent[next] != kFree)
            ++next;
        if (next >= kCodes)
            return;  // never met: a clear comes first
        lastFree = next;
        parent[next] = prefix;
        suffix[next] = byte;
        lookup.emplace(static_cast<uint32_t>(prefix) << 8 | byte, next);
        --freeAhead;
    };
    const auto emit = [&](int code) {
        while (code >= (1 << codeSize)) {
            out.Put(256, codeSize);
            out.Put(1, codeSize);
            ++codeSize;
        }
        out.Put(static_cast<uint32_t>(code), codeSize);
    };
    const auto partialClear = [&]() {
        std::vector<bool> hasChild(kCodes, false);
        for (int code = 257; code < kCodes; ++code)
            if (parent[code] >= 257)
                hasChild[static_cast<size_t>(parent[code])] = true;
        for (int code = 257; code < kCodes; ++code)
            if (!hasChild[static_cast<size_t>(code)])
                parent[code] = kFree;
        lookup.clear();
        freeAhead = 0;
        for (int code = 257; code < kCodes; ++code) {
            if (parent[code] != kFree)
                lookup.emplace(static_cast<uint32_t>(parent[code]) << 8 | suffix[code], code);
            else
                ++freeAhead;
        }
        lastFree = 256;
    };
    size_t emitted = 0;
    for (size_t i = 0; i < data.size();) {
        // Every clearEvery codes, and before the table fills (which the decoders take for
        // damage), a clear; it follows a single byte's code, which no clear frees, so
        // that the entry the decoder adds after it has a prefix that is still there.
        if (++emitted % clearEvery == 0 || freeAhead < 2) {
            emit(static_cast<uint8_t>(data[i]));
            ++i;
            out.Put(256, codeSize);
            out.Put(2, codeSize);
            partialClear();
            if (i < data.size())
                add(static_cast<uint8_t>(data[i - 1]), static_cast<uint8_t>(data[i]));
            continue;
        }
        int code = static_cast<uint8_t>(data[i]);
        size_t j = i + 1;
        for (; j < data.size(); ++j) {
            const auto it = lookup.find(static_cast<uint32_t>(code) << 8 | static_cast<uint8_t>(data[j]));
            if (it == lookup.end())
                break;
            code = it->second;
        }
        emit(code);
        if (j < data.size())
            add(code, static_cast<uint8_t>(data[j]));
        i = j;
    }
    return out.Finish();
}

// The longest match for `at` among earlier positions within `window` (at most `maxLength`
// bytes), from chains of positions by their first three bytes.
class MatchFinder {
public:
    MatchFinder(std::string_view data, size_t window, size_t maxLength) : data(data), window(window), maxLength(maxLength) {}
    // {distance, length}; length 0 when none of at least 3.
    std::pair<size_t, size_t> Find(size_t at)
    {
        std::pair<size_t, size_t> best{0, 0};
        if (at + 3 > data.size())
            return best;
        const auto& chain = chains[Key(at)];
        int tried = 0;
        for (auto it = chain.rbegin(); it != chain.rend() && tried < 48; ++it, ++tried) {
            if (at - *it > window)
                break;
            size_t length = 0;
            while (length < maxLength && at + length < data.size() && data[*it + length] == data[at + length])
                ++length;
            if (length > best.second)
                best = {at - *it, length};
        }
        return best;
    }
    void Insert(size_t at)
    {
        if (at + 3 <= data.size())
            chains[Key(at)].push_back(at);
    }

private:
    uint32_t Key(size_t at) const
    {
        return static_cast<uint8_t>(data[at]) << 16 | static_cast<uint8_t>(data[at + 1]) << 8 | static_cast<uint8_t>(data[at + 2]);
    }
    std::string_view data;
    size_t window;
    size_t maxLength;
    std::unordered_map<uint32_t, std::vector<size_t>> chains;
};

// ---- Reduce: the LZ stage's bytes (DLE 144 escapes), then coded by follower sets.
inline std::vector<uint8_t> Reduce(std::string_view data, unsigned factor)
{
    const unsigned lengthMask = 0x7Fu >> (factor - 1);
    MatchFinder finder(data, size_t{256} << factor, lengthMask + 255 + 3);
    std::vector<uint8_t> middle;
    for (size_t i = 0; i < data.size();) {
        auto [distance, length] = finder.Find(i);
        // A match of 3 within 256 bytes would escape to a 0, which is a plain DLE.
        if (length >= 3 && !(length == 3 && distance <= 256)) {
            const uint32_t d = static_cast<uint32_t>(distance - 1);
            const uint32_t part = std::min<uint32_t>(static_cast<uint32_t>(length - 3), lengthMask);
            middle.push_back(144);
            middle.push_back(static_cast<uint8_t>(((d >> 8) << (8 - factor)) | part));
            if (part == lengthMask)
                middle.push_back(static_cast<uint8_t>(length - 3 - lengthMask));
            middle.push_back(static_cast<uint8_t>(d));
        } else {
            length = 1;
            middle.push_back(static_cast<uint8_t>(data[i]));
            if (static_cast<uint8_t>(data[i]) == 144)
                middle.push_back(0);
        }
        for (size_t k = 0; k < length; ++k)
            finder.Insert(i + k);
        i += length;
    }
    // Each byte's followers seen at least twice, the most frequent first, at most 32.
    std::vector<std::array<uint32_t, 256>> counts(256, std::array<uint32_t, 256>{});
    uint8_t last = 0;
    for (const uint8_t byte : middle) {
        ++counts[last][byte];
        last = byte;
    }
    std::vector<std::vector<uint8_t>> sets(256);
    for (int j = 0; j < 256; ++j) {
        std::vector<int> order;
        for (int b = 0; b < 256; ++b)
            if (counts[static_cast<size_t>(j)][static_cast<size_t>(b)] >= 2)
                order.push_back(b);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return counts[static_cast<size_t>(j)][static_cast<size_t>(a)] > counts[static_cast<size_t>(j)][static_cast<size_t>(b)];
        });
        for (size_t k = 0; k < order.size() && k < 32; ++k)
            sets[static_cast<size_t>(j)].push_back(static_cast<uint8_t>(order[k]));
    }
    BitWriter out;
    for (int j = 255; j >= 0; --j) {
        out.Put(static_cast<uint32_t>(sets[static_cast<size_t>(j)].size()), 6);
        for (const uint8_t b : sets[static_cast<size_t>(j)])
            out.Put(b, 8);
    }
    last = 0;
    for (const uint8_t byte : middle) {
        const auto& set = sets[last];
        if (set.empty()) {
            out.Put(byte, 8);
        } else if (const auto it = std::find(set.begin(), set.end(), byte); it != set.end()) {
            unsigned bits = 1;
            while ((1u << bits) < set.size())
                ++bits;
            out.Put(0, 1);
            out.Put(static_cast<uint32_t>(it - set.begin()), bits);
        } else {
            out.Put(1, 1);
            out.Put(byte, 8);
        }
        last = byte;
    }
    return out.Finish();
}

// Prefix code lengths of at most 16 bits for `frequencies` (every value gets a code).
inline std::vector<uint8_t> CodeLengths(std::vector<uint64_t> frequencies)
{
    for (;;) {
        struct Node {
            uint64_t weight;
            int index;
        };
        const auto heavier = [](const Node& a, const Node& b) { return a.weight > b.weight; };
        std::priority_queue<Node, std::vector<Node>, decltype(heavier)> queue(heavier);
        std::vector<int> up(frequencies.size() * 2, -1);
        int next = static_cast<int>(frequencies.size());
        for (size_t i = 0; i < frequencies.size(); ++i)
            queue.push({frequencies[i] + 1, static_cast<int>(i)});
        while (queue.size() > 1) {
            const Node a = queue.top();
            queue.pop();
            const Node b = queue.top();
            queue.pop();
            up[static_cast<size_t>(a.index)] = next;
            up[static_cast<size_t>(b.index)] = next;
            queue.push({a.weight + b.weight, next++});
        }
        std::vector<uint8_t> lengths(frequencies.size());
        bool fits = true;
        for (size_t i = 0; i < frequencies.size(); ++i) {
            int depth = 0;
            for (int at = static_cast<int>(i); up[static_cast<size_t>(at)] >= 0; at = up[static_cast<size_t>(at)])
                ++depth;
            fits = fits && depth <= 16;
            lengths[i] = static_cast<uint8_t>(depth);
        }
        if (fits)
            return lengths;
        for (auto& f : frequencies)
            f /= 2;
    }
}

// The tree as Implode stores it: runs of one length, a byte each.
inline void PutTree(BitWriter& out, const std::vector<uint8_t>& lengths)
{
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i])
            ++run;
        runs.push_back(static_cast<uint8_t>(((run - 1) << 4) | (lengths[i] - 1)));
        i += run;
    }
    out.Put(static_cast<uint32_t>(runs.size() - 1), 8);
    for (const uint8_t r : runs)
        out.Put(r, 8);
}

// The Shannon-Fano codes of `lengths`: the complements of the canonical codes, sent
// first bit first. {code, length} for each value.
inline std::vector<std::pair<uint32_t, unsigned>> Codes(const std::vector<uint8_t>& lengths)
{
    std::vector<std::pair<uint32_t, unsigned>> codes(lengths.size());
    uint32_t code = 0;
    for (unsigned length = 1; length <= 16; ++length, code <<= 1)
        for (size_t v = 0; v < lengths.size(); ++v)
            if (lengths[v] == length)
                codes[v] = {~code++ & ((1u << length) - 1), length};
    return codes;
}

inline void PutCode(BitWriter& out, const std::pair<uint32_t, unsigned>& code)
{
    for (unsigned b = code.second; b-- > 0;)
        out.Put((code.first >> b) & 1u, 1);
}

// ---- Implode: the general purpose flag's bit 1 (8 KiB window) and bit 2 (three trees).
inline std::vector<uint8_t> Implode(std::string_view data, bool bigWindow, bool literalTree)
{
    const unsigned lowBits = bigWindow ? 7 : 6;
    const size_t minimum = literalTree ? 3 : 2;
    MatchFinder finder(data, bigWindow ? 8192 : 4096, 63 + 255 + minimum);
    struct Token {
        uint32_t distance;  // 0: a literal
        uint32_t length;    // or the literal
    };
    std::vector<Token> tokens;
    std::vector<uint64_t> literalCount(256), lengthCount(64), distanceCount(64);
    for (size_t i = 0; i < data.size();) {
        auto [distance, length] = finder.Find(i);
        if (length >= minimum) {
            tokens.push_back({static_cast<uint32_t>(distance), static_cast<uint32_t>(length)});
            ++lengthCount[std::min<size_t>(length - minimum, 63)];
            ++distanceCount[(distance - 1) >> lowBits];
        } else {
            length = 1;
            tokens.push_back({0, static_cast<uint8_t>(data[i])});
            ++literalCount[static_cast<uint8_t>(data[i])];
        }
        for (size_t k = 0; k < length; ++k)
            finder.Insert(i + k);
        i += length;
    }
    BitWriter out;
    const std::vector<uint8_t> literalLengths = CodeLengths(literalCount);
    const std::vector<uint8_t> lengthLengths = CodeLengths(lengthCount);
    const std::vector<uint8_t> distanceLengths = CodeLengths(distanceCount);
    if (literalTree)
        PutTree(out, literalLengths);
    PutTree(out, lengthLengths);
    PutTree(out, distanceLengths);
    const auto literalCodes = Codes(literalLengths);
    const auto lengthCodes = Codes(lengthLengths);
    const auto distanceCodes = Codes(distanceLengths);
    for (const Token& t : tokens) {
        if (t.distance == 0) {
            out.Put(1, 1);
            if (literalTree)
                PutCode(out, literalCodes[t.length]);
            else
                out.Put(t.length, 8);
            continue;
        }
        const uint32_t d = t.distance - 1;
        const uint32_t l = t.length - static_cast<uint32_t>(minimum);
        out.Put(0, 1);
        out.Put(d, lowBits);
        PutCode(out, distanceCodes[d >> lowBits]);
        PutCode(out, lengthCodes[std::min<uint32_t>(l, 63)]);
        if (l >= 63)
            out.Put(l - 63, 8);
    }
    return out.Finish();
}

inline uint32_t Crc32(std::string_view data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : data) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One member of a zip: its name, its method and flag, its packed data and its bytes.
struct Member {
    std::string name;
    uint16_t method;
    uint16_t flag;
    std::vector<uint8_t> packed;
    std::string data;
};

// A zip of `members` as a DOS archiver wrote it (made on DOS, version 1.0 needed, the
// time 1991-05-06 07:08:10, the archive attribute).
inline std::vector<uint8_t> WriteZip(const std::vector<Member>& members)
{
    std::vector<uint8_t> zip;
    std::vector<uint8_t> central;
    const auto put16 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    };
    const auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    };
    const uint32_t when = (((1991 - 1980) << 9 | 5 << 5 | 6) << 16) | (7 << 11 | 8 << 5 | 5);
    for (const Member& m : members) {
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        const uint32_t crc = Crc32(m.data);
        const auto common = [&](std::vector<uint8_t>& v) {
            put16(v, 10);
            put16(v, m.flag);
            put16(v, m.method);
            put32(v, when);
            put32(v, crc);
            put32(v, static_cast<uint32_t>(m.packed.size()));
            put32(v, static_cast<uint32_t>(m.data.size()));
            put16(v, static_cast<uint32_t>(m.name.size()));
            put16(v, 0);
        };
        put32(zip, 0x04034b50);
        common(zip);
        zip.insert(zip.end(), m.name.begin(), m.name.end());
        zip.insert(zip.end(), m.packed.begin(), m.packed.end());
        put32(central, 0x02014b50);
        put16(central, 10);  // made on DOS
        common(central);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0x20);
        put32(central, offset);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    const uint32_t centralAt = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint32_t>(members.size()));
    put16(zip, static_cast<uint32_t>(members.size()));
    put32(zip, static_cast<uint32_t>(central.size()));
    put32(zip, centralAt);
    put16(zip, 0);
    return zip;
}

// A text that uses what the encoders must show: numbered lines that repeat in long runs
// (long matches), every byte value (DLE 144 among them), and enough distinct strings for
// Shrink's codes to reach 13 bits.
inline std::string SampleText()
{
    std::string text;
    for (int n = 0; n < 1500; ++n) {
        text += "line " + std::to_string(n * 7919 % 10007) + " of the listing, column " + std::to_string(n % 37) + "\r\n";
        if (n % 250 == 0)
            for (int b = 0; b < 256; ++b)
                text += static_cast<char>(b);
        if (n % 300 == 17)
            text += std::string(700, 'x') + std::string(3, '\x90');
    }
    return text;
}

}  // namespace old_zip_test
