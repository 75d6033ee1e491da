// The dictionary bound of xz streams and 7z archives and the window bound of zstd
// frames: what every block, frame or coder states, read from their headers before any
// decoder is made, so that no archive can make a reader ask for more memory than the
// bound.
#include "platform/host/drives/archives/dictionary_bound.h"


#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/drives/libraries/codec_handles.h"
#include "platform/host/drives/libraries/codec_library.h"
#include "platform/services.h"

namespace platform::host {
namespace {

constexpr uint64_t kMaxSevenZipHeaderBytes = 16u << 20;  // a 7z header, packed or decoded
// The most files a 7z may hold: its reader keeps about 90 bytes of every file of the
// header at once, so this many cost it some 24 MB (a 16 MiB header of empty files could
// state 16 million, 1.5 GB of it). Far more than any collection of DOS disks holds.
constexpr uint64_t kMaxSevenZipFiles = 262144;

// --- 7z coders -------------------------------------------------------------------------

// A 7z header read front to back: its numbers, bytes and what they say of the coders.
// Every count that a reader makes room by is held to what the rest of the header could
// hold (each item it counts takes a byte at least): a count over that is a header that
// lies (`lies`, what and how many kept for the line). A walk that stops otherwise (a
// structure it does not know, bytes that end early) cannot tell, and leaves the file to
// the reader.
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
        if (count > Left())
            return false;
        at += static_cast<size_t>(count);
        return true;
    }
    size_t Left() const { return bytes.size() - at; }

    // The header proper, after its id: archive properties, the additional and the main
    // streams, the files, in that order, then its end.
    bool Header()
    {
        uint8_t id = 0;
        if (!Byte(id))
            return false;
        // Archive properties: libarchive reads each one's type as a byte and its size as
        // a number, and then does not skip the bytes that size counts, so a walk that
        // skips them reads another header than libarchive does (and one that follows
        // libarchive would part from it once libarchive skips them). No 7z writer emits
        // archive properties, so a header that has them is refused.
        if (id == 0x02) {
            lies = true;
            archiveProperties = true;
            return false;
        }
        for (const uint8_t streams : {uint8_t{0x03}, uint8_t{0x04}})
            if (id == streams && (!StreamsInfo() || !Byte(id)))
                return false;
        if (id == 0x05 && (!FilesInfo() || !Byte(id)))
            return false;
        return id == 0;
    }

    // The streams info of a header: pack position and sizes, every folder's coders (the
    // largest dictionary kept in `dictionary`), the folders' substreams. The first
    // folder's first coder and its properties, and its unpack size, for decoding an
    // encoded header.
    bool StreamsInfo()
    {
        folders = 0;
        folderDigests = false;
        uint8_t id = 0;
        if (!Byte(id))
            return false;
        if (id == 0x06 && (!PackInfo() || !Byte(id)))
            return false;
        if (id == 0x07 && (!UnpackInfo() || !Byte(id)))
            return false;
        if (id == 0x08 && (!SubStreamsInfo() || !Byte(id)))
            return false;
        return id == 0;
    }

    // The line of a header whose counts lie, or that has archive properties.
    std::string Lie() const
    {
        if (archiveProperties)
            return "the 7z header has archive properties, which no 7z writer emits";
        if (tooManyFiles)
            return "the 7z archive's " + std::to_string(lieCount) + " files are more than the " +
                   std::to_string(kMaxSevenZipFiles) + " it may hold";
        return "the 7z header's counts lie (" + std::to_string(lieCount) + " " + lieWhat + ", room for " +
               std::to_string(lieRoom) + ")";
    }

    uint64_t dictionary = 0;
    uint64_t packPosition = 0;
    uint64_t packSize = 0;
    uint64_t unpackSize = 0;
    std::vector<uint8_t> firstCoder;       // its id
    std::vector<uint8_t> firstProperties;
    size_t folders = 0;
    size_t firstCoders = 0;
    bool lies = false;
    bool tooManyFiles = false;  // a count that fits its header, but not the bound of files
    bool archiveProperties = false;  // refused, as libarchive reads them unlike any walk

private:
    // True when `count` items fit in `room`; else the header lies.
    bool Fits(uint64_t count, uint64_t room, const char* what)
    {
        if (count <= room)
            return true;
        lies = true;
        lieCount = count;
        lieRoom = room;
        lieWhat = what;
        return false;
    }
    bool PackInfo()
    {
        uint64_t streams = 0;
        if (!Number(packPosition) || !Number(streams) || !Fits(streams, Left(), "pack streams"))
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
    // A digest list of `count` streams: which are defined (all, or a bit each), then
    // their CRCs. Where its bits lie is kept (`digestBitsAt`, or `digestsAll`).
    bool Digests(uint64_t count)
    {
        uint8_t all = 0;
        if (!Byte(all))
            return false;
        digestsAll = all != 0;
        digestBitsAt = at;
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
    // Whether folder `f` has a CRC of its own in the unpack info.
    bool FolderDigest(uint64_t f) const
    {
        if (!folderDigests || folderDigestsAll)
            return folderDigests;
        return ((bytes[folderDigestBitsAt + static_cast<size_t>(f / 8)] >> (7 - f % 8)) & 1) != 0;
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
        if (!Byte(id) || id != 0x0B || !Number(count) || !Fits(count, Left(), "folders") || !Byte(external) ||
            external != 0)
            return false;
        folders = static_cast<size_t>(count);
        uint64_t outputs = 0;       // of every folder: the unpack sizes that follow
        uint64_t firstOutputs = 0;  // of the first
        for (uint64_t f = 0; f < count; ++f) {
            uint64_t coders = 0;
            if (!Number(coders) || coders == 0 || !Fits(coders, Left(), "coders in a folder"))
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
                if ((flags & 0x10) != 0 &&
                    (!Number(in) || !Fits(in, Left(), "in streams of a coder") || !Number(out) ||
                     !Fits(out, Left(), "out streams of a coder")))
                    return false;
                totalIn += in;
                totalOut += out;
                uint64_t propertySize = 0;
                size_t propertiesAt = at;
                if ((flags & 0x20) != 0) {
                    if (!Number(propertySize) || !Fits(propertySize, Left(), "bytes of a coder's properties"))
                        return false;
                    propertiesAt = at;
                    if (!Skip(propertySize))
                        return false;
                }
                Coder(bytes.subspan(idAt, idSize), bytes.subspan(propertiesAt, static_cast<size_t>(propertySize)),
                      f == 0 && c == 0);
            }
            if (totalOut == 0 || !Fits(totalOut - 1, Left(), "bind pairs"))
                return false;
            for (uint64_t p = 0; p + 1 < totalOut; ++p) {
                uint64_t ignored = 0;
                if (!Number(ignored) || !Number(ignored))
                    return false;
            }
            if (totalIn < totalOut - 1)
                return false;
            const uint64_t packed = totalIn - (totalOut - 1);
            if (packed > 1 && !Fits(packed, Left(), "packed streams"))
                return false;
            for (uint64_t p = 0; packed > 1 && p < packed; ++p) {
                uint64_t ignored = 0;
                if (!Number(ignored))
                    return false;
            }
            outputs += totalOut;
            if (f == 0)
                firstOutputs = totalOut;
        }
        if (!Byte(id) || id != 0x0C || !Fits(outputs, Left(), "unpack sizes"))
            return false;
        for (uint64_t o = 0; o < outputs; ++o) {
            uint64_t size = 0;
            if (!Number(size))
                return false;
            if (o + 1 == firstOutputs)
                unpackSize = size;
        }
        while (Byte(id) && id != 0) {
            if (id != 0x0A || !Digests(count))
                return false;
            folderDigests = true;
            folderDigestsAll = digestsAll;
            folderDigestBitsAt = digestBitsAt;
        }
        return id == 0;
    }
    // The substreams of the folders: how many each holds (one unless stated), the sizes
    // of all but the last of each, and the CRCs of those whose folder has none for them.
    bool SubStreamsInfo()
    {
        uint64_t streams = folders;
        uint64_t sizes = 0;
        uint64_t digests = 0;
        uint8_t id = 0;
        if (!Byte(id))
            return false;
        if (id == 0x0D) {
            streams = 0;
            for (uint64_t f = 0; f < folders; ++f) {
                uint64_t n = 0;
                if (!Number(n) || !Fits(n, folders + Left(), "unpack streams") ||
                    !Fits(streams + n, folders + Left(), "unpack streams"))
                    return false;
                streams += n;
                sizes += n > 0 ? n - 1 : 0;
                digests += n == 1 && FolderDigest(f) ? 0 : n;
            }
            if (!Fits(streams, folders + Left(), "unpack streams") || !Byte(id))
                return false;
        } else {
            for (uint64_t f = 0; f < folders; ++f)
                digests += FolderDigest(f) ? 0 : 1;
        }
        if (id == 0x09) {
            for (uint64_t i = 0; i < sizes; ++i) {
                uint64_t ignored = 0;
                if (!Number(ignored))
                    return false;
            }
            if (!Byte(id))
                return false;
        }
        if (id == 0x0A && (!Digests(digests) || !Byte(id)))
            return false;
        return id == 0;
    }
    // The files: their number, then each property's type and size (its bytes skipped).
    bool FilesInfo()
    {
        uint64_t files = 0;
        if (!Number(files) || !Fits(files, Left(), "files"))
            return false;
        if (files > kMaxSevenZipFiles) {
            (void)Fits(files, kMaxSevenZipFiles, "files");  // refused, the count kept for the line
            tooManyFiles = true;
            return false;
        }
        for (uint64_t type = 0, size = 0; Number(type);) {
            if (type == 0)
                return true;
            if (!Number(size) || !Fits(size, Left(), "bytes of a file property") || !Skip(size))
                return false;
        }
        return false;
    }

    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool digestsAll = false;  // of the last digest list read
    size_t digestBitsAt = 0;
    bool folderDigests = false;  // the folders' own CRCs
    bool folderDigestsAll = false;
    size_t folderDigestBitsAt = 0;
    uint64_t lieCount = 0;
    uint64_t lieRoom = 0;
    const char* lieWhat = "";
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

// The packed bytes of an encoded header are fed to its decoder this many at a time, so
// that the walk never holds them beside the header they decode to.
constexpr size_t kPackedChunkBytes = 64 * 1024;

// The next chunk of the `left` packed bytes at `at` in `chunk`; false when they cannot
// be read.
bool NextPackedChunk(ImageReader& file, uint64_t& at, uint64_t& left, std::vector<uint8_t>& chunk)
{
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, kPackedChunkBytes)));
    if (!file.ReadAt(at, chunk))
        return false;
    at += chunk.size();
    left -= chunk.size();
    return true;
}

// A Deflate header inflated into `header` as its packed bytes are read.
bool InflateHeader(ImageReader& file, uint64_t at, uint64_t left, std::vector<uint8_t>& header)
{
    ZlibInflater inflater;
    if (!inflater.Start(-MAX_WBITS))
        return false;
    const ZlibLibrary* zlib = &inflater.Library();
    z_stream& stream = inflater.Stream();
    stream.next_out = header.data();
    stream.avail_out = static_cast<uInt>(header.size());
    std::vector<uint8_t> chunk;
    int rc = Z_OK;
    while (rc == Z_OK && stream.avail_out != 0 && left != 0 && NextPackedChunk(file, at, left, chunk)) {
        stream.next_in = chunk.data();
        stream.avail_in = static_cast<uInt>(chunk.size());
        while (rc == Z_OK && stream.avail_in != 0 && stream.avail_out != 0)
            rc = zlib->inflate(&stream, Z_NO_FLUSH);
    }
    return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && stream.avail_out == 0;
}

// An LZMA or LZMA2 header decoded into `header` as its packed bytes are read. Its
// dictionary is made no larger than the header: no match reaches further back than the
// bytes decoded, so a header that states 64 MiB and decodes to 40 KB costs 40 KB.
bool DecodeLzmaHeader(ImageReader& file, const SevenZipHeader& info, uint64_t at, uint64_t left,
                      std::vector<uint8_t>& header)
{
    const LzmaLibrary* xz = LoadLzma();
    const bool lzma = info.firstCoder.size() == 3;
    lzma_filter filters[2] = {{lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (xz == nullptr ||
        xz->propertiesDecode(&filters[0], nullptr, info.firstProperties.data(), info.firstProperties.size()) != LZMA_OK)
        return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    bool ok = options->dict_size <= kMaxDictionaryBytes;
    options->dict_size = static_cast<uint32_t>(
        std::min<uint64_t>(options->dict_size, std::max<uint64_t>(header.size(), LZMA_DICT_SIZE_MIN)));
    LzmaStream decoder(*xz);
    lzma_stream& stream = decoder.Get();
    ok = ok && xz->rawDecoder(&stream, filters) == LZMA_OK;
    free(filters[0].options);
    if (!ok)
        return false;
    stream.next_out = header.data();
    stream.avail_out = header.size();
    std::vector<uint8_t> chunk;
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK && stream.avail_out != 0 && left != 0 && NextPackedChunk(file, at, left, chunk)) {
        stream.next_in = chunk.data();
        stream.avail_in = chunk.size();
        const lzma_action action = left == 0 ? LZMA_FINISH : LZMA_RUN;
        while (rc == LZMA_OK && stream.avail_in != 0 && stream.avail_out != 0)
            rc = xz->code(&stream, action);
        if (rc == LZMA_OK && left == 0 && stream.avail_out != 0)
            rc = xz->code(&stream, LZMA_FINISH);
    }
    return (rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR) && stream.avail_out == 0;
}

// An encoded 7z header decoded, within the bound of a header: stored (Copy), LZMA (as
// 7-Zip writes it), LZMA2 or Deflate, one coder in one folder; false for any other. Only
// the decoded header is held whole; its packed bytes pass through a 64 KiB chunk.
bool DecodeHeader(ImageReader& file, const SevenZipHeader& info, std::vector<uint8_t>& header)
{
    constexpr uint64_t kMaxHeader = kMaxSevenZipHeaderBytes;
    const std::vector<uint8_t>& coder = info.firstCoder;
    const bool copy = coder == std::vector<uint8_t>{0};
    const bool lzma = coder == std::vector<uint8_t>{3, 1, 1};
    const bool lzma2 = coder == std::vector<uint8_t>{0x21};
    const bool deflate = coder == std::vector<uint8_t>{4, 1, 8};
    const uint64_t at = 32 + info.packPosition;
    const uint64_t size = file.Size();
    if (info.folders != 1 || info.firstCoders != 1 || !(copy || lzma || lzma2 || deflate) ||
        info.packSize > kMaxHeader || info.unpackSize > kMaxHeader || info.unpackSize == 0 || at > size ||
        info.packSize > size - at)
        return false;
    if (copy && info.packSize < info.unpackSize)
        return false;
    header.resize(static_cast<size_t>(info.unpackSize));
    if (copy)
        return file.ReadAt(at, header);
    if (deflate)
        return InflateHeader(file, at, info.packSize, header);
    return DecodeLzmaHeader(file, info, at, info.packSize, header);
}

// What a walk of a 7z archive's header found: the largest dictionary its coders state,
// and the line of a header whose counts lie or that decodes to more than the bound of
// a header (empty when neither was found).
struct SevenZipWalk {
    uint64_t dictionary = 0;
    std::string refused;
};

SevenZipWalk WalkSevenZip(ImageReader& file)
{
    SevenZipWalk walk;
    std::vector<uint8_t> start;
    if (!FileBytes(file, 0, 32, start))
        return walk;
    const uint64_t offset = uint64_t{Get32(&start[12])} | uint64_t{Get32(&start[16])} << 32;
    const uint64_t size = uint64_t{Get32(&start[20])} | uint64_t{Get32(&start[24])} << 32;
    if (size == 0 || size > kMaxSevenZipHeaderBytes || offset > (uint64_t{1} << 48))
        return walk;
    std::vector<uint8_t> header;
    if (!FileBytes(file, 32 + offset, static_cast<size_t>(size), header))
        return walk;
    // An encoded header is itself packed: its streams are walked and its coder checked,
    // then it is decoded and walked as the header it stands for (once: 7-Zip encodes a
    // header one level deep).
    for (int level = 0; level < 2; ++level) {
        SevenZipHeader reader(header);
        uint8_t id = 0;
        if (!reader.Byte(id) || (id != 0x01 && id != 0x17))
            return walk;
        const bool walked = id == 0x01 ? reader.Header() : reader.StreamsInfo();
        walk.dictionary = std::max(walk.dictionary, reader.dictionary);
        if (reader.lies) {
            walk.refused = reader.Lie();
            return walk;
        }
        // An encoded header that would decode to (or is packed in) more than a header
        // may be: it is not walked, and the reader would take it as it comes.
        if (id == 0x17 && walked && reader.folders == 1 && reader.firstCoders == 1 &&
            std::max(reader.unpackSize, reader.packSize) > kMaxSevenZipHeaderBytes) {
            walk.refused = reader.unpackSize > kMaxSevenZipHeaderBytes
                               ? "the 7z header of " + std::to_string(reader.unpackSize >> 20) + " MiB is over 16 MiB"
                               : "the 7z header's " + std::to_string(reader.packSize) +
                                     " packed bytes are over 16 MiB";
            return walk;
        }
        if (id == 0x01 || !walked || reader.dictionary > kMaxDictionaryBytes)
            return walk;
        // The encoded header is let go before the header it stands for is decoded: the
        // walk holds one header at a time.
        std::vector<uint8_t>().swap(header);
        if (!DecodeHeader(file, reader, header))
            return walk;
    }
    return walk;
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
    const ZlibLibrary* zlib = LoadZlib();
    if (zlib == nullptr) {
        failure = std::string(CodecLibraryFailure());
        return false;
    }
    if (zlib->crc32(0, &start[12], 20) != Get32(&start[8])) {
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

// --- xz and zstd streams ----------------------------------------------------------------

// The bytes of a file read front to back by the walks of its streams: small reads served
// from one 4 KiB window, so that a walk over thousands of block or chunk headers reads
// each 4 KiB it looks at once, not once for each header. A read or skip past the file's
// end (or one the file fails) sets `ended`: the walk went as far as there are bytes.
class ForwardBytes {
public:
    explicit ForwardBytes(ImageReader& file) : file(file), size(file.Size()) {}

    bool Read(std::span<uint8_t> out)
    {
        if (out.size() > size - at)
            return End();
        for (size_t done = 0; done < out.size();) {
            if (at < windowAt || at >= windowAt + window.size()) {
                windowAt = at;
                window.resize(static_cast<size_t>(std::min<uint64_t>(size - at, kWindowBytes)));
                if (!file.ReadAt(windowAt, window)) {
                    window.clear();
                    return End();
                }
            }
            const size_t offset = static_cast<size_t>(at - windowAt);
            const size_t count = std::min(out.size() - done, window.size() - offset);
            std::memcpy(out.data() + done, window.data() + offset, count);
            done += count;
            at += count;
        }
        return true;
    }
    bool Byte(uint8_t& b) { return Read(std::span(&b, 1)); }
    bool Skip(uint64_t count)
    {
        if (count > size - at)
            return End();
        at += count;
        return true;
    }
    // An xz number: seven bits a byte, low first, at most nine bytes.
    bool Number(uint64_t& value)
    {
        value = 0;
        for (int i = 0; i < 9; ++i) {
            uint8_t b = 0;
            if (!Byte(b))
                return false;
            value |= uint64_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }
    uint64_t At() const { return at; }
    bool AtEnd() const { return at == size; }

    bool ended = false;

private:
    static constexpr size_t kWindowBytes = 4096;
    bool End()
    {
        ended = true;
        at = size;
        return false;
    }

    ImageReader& file;
    uint64_t size;
    uint64_t at = 0;
    uint64_t windowAt = 0;
    std::vector<uint8_t> window;
};

// An LZMA2 stream's chunks followed to its end marker by their headers, as its decoder
// frames them: an uncompressed chunk states its size, an LZMA chunk its packed size (and
// carries a properties byte when it resets them).
bool SkipLzma2Chunks(ForwardBytes& in)
{
    for (;;) {
        uint8_t control = 0;
        if (!in.Byte(control))
            return false;
        if (control == 0x00)
            return true;
        std::array<uint8_t, 4> sizes{};
        if (control == 0x01 || control == 0x02) {
            if (!in.Read(std::span(sizes).first(2)) || !in.Skip((uint64_t{sizes[0]} << 8 | sizes[1]) + 1))
                return false;
            continue;
        }
        if (control < 0x80 || !in.Read(sizes) ||
            !in.Skip((uint64_t{sizes[2]} << 8 | sizes[3]) + 1 + (control >= 0xC0 ? 1 : 0)))
            return false;
    }
}

// An xz stream's index (its indicator read): the count of records, two numbers each, the
// padding to four bytes, its CRC32; then the stream footer.
bool SkipXzIndex(ForwardBytes& in, const LzmaLibrary& xz)
{
    const uint64_t start = in.At() - 1;
    uint64_t records = 0;
    if (!in.Number(records))
        return false;
    for (uint64_t i = 0; i < records; ++i) {
        uint64_t ignored = 0;
        if (!in.Number(ignored) || !in.Number(ignored))
            return false;
    }
    std::array<uint8_t, LZMA_STREAM_HEADER_SIZE> footer{};
    lzma_stream_flags flags{};
    return in.Skip((4 - (in.At() - start) % 4) % 4 + 4) && in.Read(footer) &&
           xz.streamFooterDecode(&flags, footer.data()) == LZMA_OK;
}

// The blocks of one xz stream, each header decoded by liblzma as its decoder decodes it
// (the LZMA2 dictionary kept in `dictionary`), its data skipped by the compressed size
// it states or through its LZMA2 chunks, then its padding and check; then the index.
bool WalkXzBlocks(ForwardBytes& in, const LzmaLibrary& xz, lzma_check check, uint64_t& dictionary)
{
    for (;;) {
        std::array<uint8_t, LZMA_BLOCK_HEADER_SIZE_MAX> header{};
        if (!in.Byte(header[0]))
            return false;
        if (header[0] == 0x00)
            return SkipXzIndex(in, xz);
        const uint32_t headerBytes = lzma_block_header_size_decode(header[0]);
        std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
        lzma_block block{};
        block.version = 1;
        block.check = check;
        block.header_size = headerBytes;
        block.filters = filters.data();
        if (!in.Read(std::span(header).subspan(1, headerBytes - 1)) ||
            xz.blockHeaderDecode(&block, nullptr, header.data()) != LZMA_OK)
            return false;
        bool lzma2 = false;
        for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
            if (filters[i].id == LZMA_FILTER_LZMA2) {
                lzma2 = true;
                dictionary = std::max<uint64_t>(dictionary, static_cast<lzma_options_lzma*>(filters[i].options)->dict_size);
            }
            free(filters[i].options);
        }
        const uint64_t dataAt = in.At();
        const bool skipped = block.compressed_size != LZMA_VLI_UNKNOWN ? in.Skip(block.compressed_size)
                                                                        : lzma2 && SkipLzma2Chunks(in);
        if (!skipped || !in.Skip((4 - (in.At() - dataAt) % 4) % 4 + xz.checkSize(check)))
            return false;
    }
}

// Every stream of an xz file (as liblzma decodes them one after another): its header,
// its blocks and index, then the padding of zero bytes in fours before the next stream.
bool WalkXzStreams(ForwardBytes& in, const LzmaLibrary& xz, uint64_t& dictionary)
{
    for (bool first = true;; first = false) {
        std::array<uint8_t, LZMA_STREAM_HEADER_SIZE> header{};
        const auto padding = std::span(header).first(4);
        if (!first) {
            do {
                if (in.AtEnd())
                    return true;
                if (!in.Read(padding))
                    return false;
            } while (std::all_of(padding.begin(), padding.end(), [](uint8_t b) { return b == 0; }));
        }
        lzma_stream_flags flags{};
        if (!in.Read(std::span(header).subspan(first ? 0 : 4)) ||
            xz.streamHeaderDecode(&flags, header.data()) != LZMA_OK ||
            !WalkXzBlocks(in, xz, flags.check, dictionary))
            return false;
    }
}

// One zstd frame (its magic read): the window its header states (the content size of
// a single-segment frame), then its blocks, each by the size its header states, to the
// last, and the checksum.
bool WalkZstdFrame(ForwardBytes& in, uint64_t& window)
{
    uint8_t descriptor = 0;
    if (!in.Byte(descriptor) || (descriptor & 0x08) != 0)
        return false;
    const bool singleSegment = (descriptor & 0x20) != 0;
    uint64_t frameWindow = 0;
    if (!singleSegment) {
        uint8_t w = 0;
        if (!in.Byte(w))
            return false;
        const uint64_t base = uint64_t{1} << (10 + (w >> 3));
        frameWindow = base + base / 8 * (w & 7u);
    }
    static constexpr uint8_t kDictionaryIdBytes[] = {0, 1, 2, 4};
    static constexpr uint8_t kContentSizeBytes[] = {0, 2, 4, 8};
    const size_t contentBytes = (descriptor >> 6) == 0 ? (singleSegment ? 1 : 0) : kContentSizeBytes[descriptor >> 6];
    std::array<uint8_t, 8> content{};
    if (!in.Skip(kDictionaryIdBytes[descriptor & 3]) || !in.Read(std::span(content).first(contentBytes)))
        return false;
    if (singleSegment) {
        for (size_t i = 0; i < contentBytes; ++i)
            frameWindow |= uint64_t{content[i]} << (8 * i);
        frameWindow += contentBytes == 2 ? 256 : 0;
    }
    window = std::max(window, frameWindow);
    for (bool last = false; !last;) {
        std::array<uint8_t, 3> block{};
        if (!in.Read(block))
            return false;
        const uint32_t word = uint32_t{block[0]} | uint32_t{block[1]} << 8 | uint32_t{block[2]} << 16;
        const uint32_t type = (word >> 1) & 3;
        last = (word & 1) != 0;
        if (type == 3 || !in.Skip(type == 1 ? 1 : word >> 3))
            return false;
    }
    return (descriptor & 0x04) == 0 || in.Skip(4);
}

// Every frame of a zstd file: zstd frames and skippable frames (stepped over by their
// stated size), to the end.
bool WalkZstdFrames(ForwardBytes& in, uint64_t& window)
{
    while (!in.AtEnd()) {
        std::array<uint8_t, 4> magic{};
        if (!in.Read(magic))
            return false;
        const uint32_t word = Get32(magic.data());
        if ((word & 0xFFFFFFF0u) == 0x184D2A50u) {
            if (!in.Read(magic) || !in.Skip(Get32(magic.data())))
                return false;
        } else if (word != 0xFD2FB528u || !WalkZstdFrame(in, window)) {
            return false;
        }
    }
    return true;
}

// The largest dictionary (xz) or window (zstd) the walk of `file` found, or a line:
// bytes the walk cannot follow are refused, since the decoder might go on past them to
// a block the walk never saw; a file that ends early is not (every header before its
// end was walked).
struct StreamWalk {
    uint64_t largest = 0;
    std::string refused;
};

StreamWalk WalkStreams(ImageReader& file, bool xz)
{
    StreamWalk walk;
    ForwardBytes in(file);
    const LzmaLibrary* lzma = xz ? LoadLzma() : nullptr;
    if (xz && lzma == nullptr) {
        walk.refused = std::string(CodecLibraryFailure());
        return walk;
    }
    const bool whole = xz ? WalkXzStreams(in, *lzma, walk.largest) : WalkZstdFrames(in, walk.largest);
    if (!whole && !in.ended)
        walk.refused = std::string(xz ? "the xz" : "the zstd") + " stream is damaged at byte " +
                       std::to_string(in.At()) + " (its blocks cannot be followed)";
    return walk;
}

}  // namespace

uint64_t SevenZipDictionaryBytes(ImageReader& file)
{
    return WalkSevenZip(file).dictionary;
}

uint64_t XzDictionaryBytes(ImageReader& file)
{
    return WalkStreams(file, true).largest;
}

uint64_t ZstdWindowBytes(ImageReader& file)
{
    return WalkStreams(file, false).largest;
}

bool DictionaryFits(ImageReader& file, std::string& failure)
{
    std::array<uint8_t, 6> head{};
    if (file.Size() < head.size() || !file.ReadAt(0, head))
        return true;
    static constexpr uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    static constexpr uint8_t kXz[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    static constexpr uint8_t kZstd[] = {0x28, 0xB5, 0x2F, 0xFD};
    const bool sevenZip = std::memcmp(head.data(), kSevenZip, 6) == 0;
    const bool xz = std::memcmp(head.data(), kXz, 6) == 0;
    const bool zstd = std::memcmp(head.data(), kZstd, 4) == 0;
    if (!sevenZip && !xz && !zstd)
        return true;
    if (sevenZip && !SevenZipStartHeaderSound(file, failure))
        return false;
    uint64_t largest = 0;
    if (sevenZip) {
        const SevenZipWalk walk = WalkSevenZip(file);
        failure = walk.refused;
        largest = walk.dictionary;
    } else {
        const StreamWalk walk = WalkStreams(file, xz);
        failure = walk.refused;
        largest = walk.largest;
    }
    if (!failure.empty())
        return false;
    const uint64_t bound = zstd ? kMaxZstdWindowBytes : kMaxDictionaryBytes;
    if (largest <= bound)
        return true;
    failure = std::string(sevenZip ? "the 7z dictionary" : xz ? "the xz dictionary" : "the zstd window") + " of " +
              std::to_string(largest >> 20) + " MiB is over " + std::to_string(bound >> 20) + " MiB";
    return false;
}

}  // namespace platform::host
