// The dictionary bound of xz streams and 7z archives: what the streams state, read from
// their headers before any decoder is made, so that no archive can make a reader ask for
// more memory than the bound.
#include "platform/host/drives/dictionary_bound.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/services.h"

namespace platform::host {
namespace {

constexpr uint64_t kMaxSevenZipHeaderBytes = 16u << 20;  // a 7z header, packed or decoded

// --- 7z coders -------------------------------------------------------------------------

// A 7z header read front to back: its numbers, bytes and what they say of the coders.
class SevenZipHeader {
public:
    explicit SevenZipHeader(std::span<const uint8_t> bytes) : bytes(bytes) {}

    bool Byte(uint8_t& b)
    {
        if (at >= bytes.size())
            return false;
        b = bytes[at++];
        return true;
    }
    bool Number(uint64_t& value)
    {
        uint8_t first = 0;
        if (!Byte(first))
            return false;
        value = 0;
        int extra = 0;
        while (extra < 8 && (first & (0x80 >> extra)) != 0)
            ++extra;
        for (int i = 0; i < extra; ++i) {
            uint8_t b = 0;
            if (!Byte(b))
                return false;
            value |= uint64_t{b} << (8 * i);
        }
        if (extra < 8)
            value |= uint64_t{first & (0xFFu >> (extra + 1))} << (8 * extra);
        return true;
    }
    bool Skip(uint64_t count)
    {
        if (count > bytes.size() - at)
            return false;
        at += static_cast<size_t>(count);
        return true;
    }
    size_t Position() const { return at; }

    // The streams info of a header: pack position and sizes, and every folder's coders,
    // the largest dictionary kept in `dictionary`. The first folder's first coder and its
    // properties, and its unpack size, for decoding an encoded header.
    bool StreamsInfo()
    {
        uint8_t id = 0;
        while (Byte(id) && id != 0) {
            if (id == 0x06 && !PackInfo())
                return false;
            if (id == 0x07 && !UnpackInfo())
                return false;
            if (id == 0x08)
                return true;  // substreams: nothing of the coders
            if (id != 0x06 && id != 0x07)
                return false;
        }
        return id == 0;
    }

    uint64_t dictionary = 0;
    uint64_t packPosition = 0;
    uint64_t packSize = 0;
    uint64_t unpackSize = 0;
    std::vector<uint8_t> firstCoder;       // its id
    std::vector<uint8_t> firstProperties;
    size_t folders = 0;
    size_t firstCoders = 0;

private:
    bool PackInfo()
    {
        uint64_t streams = 0;
        if (!Number(packPosition) || !Number(streams) || streams > 4096)
            return false;
        uint8_t id = 0;
        while (Byte(id) && id != 0) {
            if (id == 0x09) {
                for (uint64_t i = 0; i < streams; ++i) {
                    uint64_t size = 0;
                    if (!Number(size))
                        return false;
                    if (i == 0)
                        packSize = size;
                }
            } else if (id == 0x0A) {
                if (!Digests(streams))
                    return false;
            } else {
                return false;
            }
        }
        return id == 0;
    }
    bool Digests(uint64_t count)
    {
        uint8_t all = 0;
        if (!Byte(all))
            return false;
        uint64_t defined = count;
        if (all == 0) {
            defined = 0;
            for (uint64_t i = 0; i < count; i += 8) {
                uint8_t bits = 0;
                if (!Byte(bits))
                    return false;
                for (int b = 0; b < 8 && i + static_cast<uint64_t>(b) < count; ++b)
                    defined += (bits >> (7 - b)) & 1;
            }
        }
        return Skip(defined * 4);
    }
    void Coder(std::span<const uint8_t> coderId, std::span<const uint8_t> properties, bool first)
    {
        uint64_t need = 0;
        const bool lzma = coderId.size() == 3 && coderId[0] == 3 && coderId[1] == 1 && coderId[2] == 1;
        const bool ppmd = coderId.size() == 3 && coderId[0] == 3 && coderId[1] == 4 && coderId[2] == 1;
        if ((lzma || ppmd) && properties.size() >= 5)
            need = uint64_t{properties[1]} | uint64_t{properties[2]} << 8 | uint64_t{properties[3]} << 16 |
                   uint64_t{properties[4]} << 24;
        if (coderId.size() == 1 && coderId[0] == 0x21 && properties.size() == 1) {
            const uint8_t bits = properties[0] & 0x3F;
            need = bits > 40 ? UINT64_MAX : bits == 40 ? 0xFFFFFFFFu : uint64_t{2u | (bits & 1u)} << (bits / 2 + 11);
        }
        dictionary = std::max(dictionary, need);
        if (first) {
            firstCoder.assign(coderId.begin(), coderId.end());
            firstProperties.assign(properties.begin(), properties.end());
        }
    }
    bool UnpackInfo()
    {
        uint8_t id = 0;
        uint64_t count = 0;
        uint8_t external = 0;
        if (!Byte(id) || id != 0x0B || !Number(count) || count > 4096 || !Byte(external) || external != 0)
            return false;
        folders = static_cast<size_t>(count);
        std::vector<uint64_t> outputs;
        for (uint64_t f = 0; f < count; ++f) {
            uint64_t coders = 0;
            if (!Number(coders) || coders == 0 || coders > 64)
                return false;
            if (f == 0)
                firstCoders = static_cast<size_t>(coders);
            uint64_t totalIn = 0;
            uint64_t totalOut = 0;
            for (uint64_t c = 0; c < coders; ++c) {
                uint8_t flags = 0;
                if (!Byte(flags) || (flags & 0x80) != 0)
                    return false;
                const size_t idSize = flags & 0x0F;
                const size_t idAt = at;
                if (!Skip(idSize))
                    return false;
                uint64_t in = 1;
                uint64_t out = 1;
                if ((flags & 0x10) != 0 && (!Number(in) || !Number(out) || in > 64 || out > 64))
                    return false;
                totalIn += in;
                totalOut += out;
                uint64_t propertySize = 0;
                size_t propertiesAt = at;
                if ((flags & 0x20) != 0) {
                    if (!Number(propertySize))
                        return false;
                    propertiesAt = at;
                    if (!Skip(propertySize))
                        return false;
                }
                Coder(bytes.subspan(idAt, idSize), bytes.subspan(propertiesAt, static_cast<size_t>(propertySize)),
                      f == 0 && c == 0);
            }
            if (totalOut == 0)
                return false;
            for (uint64_t p = 0; p + 1 < totalOut; ++p) {
                uint64_t ignored = 0;
                if (!Number(ignored) || !Number(ignored))
                    return false;
            }
            const uint64_t packed = totalIn - (totalOut - 1);
            if (totalIn < totalOut - 1)
                return false;
            for (uint64_t p = 0; packed > 1 && p < packed; ++p) {
                uint64_t ignored = 0;
                if (!Number(ignored))
                    return false;
            }
            outputs.push_back(totalOut);
        }
        if (!Byte(id) || id != 0x0C)
            return false;
        for (size_t f = 0; f < outputs.size(); ++f)
            for (uint64_t o = 0; o < outputs[f]; ++o) {
                uint64_t size = 0;
                if (!Number(size))
                    return false;
                if (f == 0 && o + 1 == outputs[f])
                    unpackSize = size;
            }
        while (Byte(id) && id != 0)
            if (id != 0x0A || !Digests(count))
                return false;
        return id == 0;
    }

    std::span<const uint8_t> bytes;
    size_t at = 0;
};

// The `count` bytes of the file at `offset`; false when they are not all there.
bool FileBytes(ImageReader& file, uint64_t offset, size_t count, std::vector<uint8_t>& out)
{
    const uint64_t size = file.Size();
    if (offset > size || count > size - offset)
        return false;
    out.resize(count);
    return file.ReadAt(offset, out);
}

// An encoded 7z header (LZMA, as 7-Zip writes it) decoded; false for any other coder.
bool DecodeHeader(ImageReader& file, const SevenZipHeader& info, std::vector<uint8_t>& header)
{
    constexpr uint64_t kMaxHeader = kMaxSevenZipHeaderBytes;
    const bool lzma = info.firstCoder == std::vector<uint8_t>{3, 1, 1};
    if (info.folders != 1 || info.firstCoders != 1 || !lzma || info.packSize > kMaxHeader ||
        info.unpackSize > kMaxHeader || info.unpackSize == 0)
        return false;
    std::vector<uint8_t> packed;
    if (!FileBytes(file, 32 + info.packPosition, static_cast<size_t>(info.packSize), packed))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, info.firstProperties.data(), info.firstProperties.size()) != LZMA_OK)
        return false;
    const auto* options = static_cast<const lzma_options_lzma*>(filters[0].options);
    bool ok = options->dict_size <= kMaxDictionaryBytes;
    lzma_stream stream = LZMA_STREAM_INIT;
    ok = ok && lzma_raw_decoder(&stream, filters) == LZMA_OK;
    free(filters[0].options);
    if (!ok)
        return false;
    header.resize(static_cast<size_t>(info.unpackSize));
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    const lzma_ret rc = lzma_code(&stream, LZMA_FINISH);
    lzma_end(&stream);
    return (rc == LZMA_OK || rc == LZMA_STREAM_END) && stream.avail_out == 0;
}

// A 7z archive's start header: its CRC, and the header it points to lying whole within
// the file and within the bound of a header. The decoder would otherwise take the
// sizes as they stand and make room for them.
bool SevenZipStartHeaderSound(ImageReader& file, std::string& failure)
{
    std::vector<uint8_t> start;
    if (!FileBytes(file, 0, 32, start)) {
        failure = "the 7z start header cannot be read";
        return false;
    }
    if (::crc32(0, &start[12], 20) != Get32(&start[8])) {
        failure = "the 7z start header is damaged (its CRC does not match)";
        return false;
    }
    const uint64_t offset = uint64_t{Get32(&start[12])} | uint64_t{Get32(&start[16])} << 32;
    const uint64_t size = uint64_t{Get32(&start[20])} | uint64_t{Get32(&start[24])} << 32;
    const uint64_t fileBytes = file.Size();
    if (size > kMaxSevenZipHeaderBytes || offset > fileBytes || size > fileBytes - offset ||
        32 + offset + size > fileBytes) {
        failure = "the 7z header's sizes lie (it does not lie within the file)";
        return false;
    }
    return true;
}

}  // namespace

uint64_t XzDictionaryBytes(std::span<const uint8_t> head)
{
    // Stream header (12 bytes), then the first block header: its size, flags, the
    // sizes it may carry (variable-length numbers), then the filters.
    size_t at = 12;
    if (head.size() < at + 2 || head[at] == 0)
        return 0;
    const uint8_t flags = head[at + 1];
    at += 2;
    auto number = [&](uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 63 && at < head.size(); shift += 7) {
            const uint8_t b = head[at++];
            value |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    };
    uint64_t ignored = 0;
    if (((flags & 0x40) != 0 && !number(ignored)) || ((flags & 0x80) != 0 && !number(ignored)))
        return 0;
    const int filters = (flags & 0x03) + 1;
    for (int i = 0; i < filters; ++i) {
        uint64_t id = 0;
        uint64_t propertyBytes = 0;
        if (!number(id) || !number(propertyBytes) || at + propertyBytes > head.size())
            return 0;
        if (id == 0x21 && propertyBytes == 1) {
            const uint8_t bits = head[at] & 0x3F;
            if (bits > 40)
                return UINT64_MAX;
            return bits == 40 ? 0xFFFFFFFFu : uint64_t{2u | (bits & 1u)} << (bits / 2 + 11);
        }
        at += propertyBytes;
    }
    return 0;
}

uint64_t SevenZipDictionaryBytes(ImageReader& file)
{
    std::vector<uint8_t> start;
    if (!FileBytes(file, 0, 32, start))
        return 0;
    const uint64_t offset = uint64_t{Get32(&start[12])} | uint64_t{Get32(&start[16])} << 32;
    const uint64_t size = uint64_t{Get32(&start[20])} | uint64_t{Get32(&start[24])} << 32;
    if (size == 0 || size > (16u << 20) || offset > (uint64_t{1} << 48))
        return 0;
    std::vector<uint8_t> header;
    if (!FileBytes(file, 32 + offset, static_cast<size_t>(size), header))
        return 0;
    uint64_t dictionary = 0;
    // An encoded header is itself packed: its coder is checked, then it is decoded and
    // read as the header it stands for (once: 7-Zip encodes a header one level deep).
    for (int level = 0; level < 2 && !header.empty(); ++level) {
        SevenZipHeader reader(header);
        uint8_t id = 0;
        if (!reader.Byte(id))
            return dictionary;
        if (id == 0x17) {
            if (!reader.StreamsInfo())
                return dictionary;
            dictionary = std::max(dictionary, reader.dictionary);
            std::vector<uint8_t> decoded;
            if (reader.dictionary > kMaxDictionaryBytes || !DecodeHeader(file, reader, decoded))
                return dictionary;
            header = std::move(decoded);
            continue;
        }
        if (id != 0x01)
            return dictionary;
        while (reader.Byte(id) && id != 0 && id != 0x05) {
            if (id == 0x02) {
                // Archive properties: type, size, bytes, until 0.
                for (uint64_t type = 0, length = 0; reader.Number(type) && type != 0;)
                    if (!reader.Number(length) || !reader.Skip(length))
                        return dictionary;
                continue;
            }
            if ((id != 0x03 && id != 0x04) || !reader.StreamsInfo())
                return std::max(dictionary, reader.dictionary);
        }
        return std::max(dictionary, reader.dictionary);
    }
    return dictionary;
}

bool DictionaryFits(ImageReader& file, std::string& failure)
{
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.Size(), 64)));
    if (head.empty() || !file.ReadAt(0, head))
        return true;
    static constexpr uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    const bool sevenZip = head.size() >= 6 && std::memcmp(head.data(), kSevenZip, 6) == 0;
    const bool xz = head.size() >= 6 && std::memcmp(head.data(), "\xFD" "7zXZ\0", 6) == 0;
    if (!sevenZip && !xz)
        return true;
    if (sevenZip && !SevenZipStartHeaderSound(file, failure))
        return false;
    const uint64_t dictionary = sevenZip ? SevenZipDictionaryBytes(file) : XzDictionaryBytes(head);
    if (dictionary <= kMaxDictionaryBytes)
        return true;
    failure = std::string(sevenZip ? "the 7z" : "the xz") + " dictionary of " + std::to_string(dictionary >> 20) +
              " MiB is over 256 MiB";
    return false;
}

}  // namespace platform::host
