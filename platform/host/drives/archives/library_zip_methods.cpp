// The zip methods a library decodes: bzip2 (12) through libbz2 and LZMA (14) through
// liblzma's raw LZMA1 decoder, each loaded at its first use. An LZMA member's data
// starts with a 4-byte header of its own (the coder's version and the size of the
// properties, which must be 5) and the 5 bytes of properties; its end mark is there
// when the general purpose flag's bit 1 says so, and a member without it ends at its
// stated size.
#include <algorithm>
#include <array>

#include "platform/host/drives/archives/zip_methods.h"
#include "platform/host/drives/libraries/codec_handles.h"

namespace platform::host {
namespace {

constexpr size_t kInputBytes = 16 * 1024;
// The largest LZMA dictionary a member may take, as for a 7z's coders.
constexpr uint32_t kMaxLzmaDictionary = 256u << 20;

class Bzip2Decoder final : public ZipMethodDecoder {
public:
    bool Start(RawFeed& from, uint32_t, uint64_t) override
    {
        feed = &from;
        ended = false;
        if (!bzip2.Start())
            return false;
        bzip2.Stream().avail_in = 0;
        return true;
    }

    ptrdiff_t Decode(std::span<uint8_t> out) override
    {
        if (ended)
            return 0;
        bz_stream& z = bzip2.Stream();
        z.next_out = reinterpret_cast<char*>(out.data());
        z.avail_out = static_cast<unsigned>(std::min<size_t>(out.size(), 1u << 30));
        const unsigned wanted = z.avail_out;
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                const ptrdiff_t got = feed->Pull(input);
                if (got <= 0)
                    return got < 0 ? got : kDamaged;  // the data ends inside the stream
                z.next_in = reinterpret_cast<char*>(input.data());
                z.avail_in = static_cast<unsigned>(got);
            }
            const int rc = bzip2.Library().decompress(&z);
            if (rc == BZ_STREAM_END) {
                ended = true;
                break;
            }
            if (rc != BZ_OK)
                return rc == BZ_MEM_ERROR ? kFailed : kDamaged;
        }
        return static_cast<ptrdiff_t>(wanted - z.avail_out);
    }

private:
    Bzip2Stream bzip2;
    RawFeed* feed = nullptr;
    std::array<uint8_t, kInputBytes> input{};
    bool ended = false;
};

class LzmaDecoder final : public ZipMethodDecoder {
public:
    bool Start(RawFeed& from, uint32_t flag, uint64_t stated) override
    {
        const LzmaLibrary* library = LoadLzma();
        if (library == nullptr)
            return false;
        if (stream == nullptr)
            stream = std::make_unique<LzmaStream>(*library);
        feed = &from;
        endMark = (flag & 0x02) != 0;
        size = stated;
        produced = 0;
        started = false;
        ended = false;
        stream->Get().avail_in = 0;
        return true;
    }

    ptrdiff_t Decode(std::span<uint8_t> out) override
    {
        if (!started) {
            if (const ptrdiff_t rc = StartCoder(); rc < 0)
                return rc;
            started = true;
        }
        if (!endMark)
            out = out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), size - produced)));
        if (ended || out.empty())
            return 0;
        lzma_stream& z = stream->Get();
        z.next_out = out.data();
        z.avail_out = out.size();
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                const ptrdiff_t got = feed->Pull(input);
                if (got <= 0)
                    return got < 0 ? got : kDamaged;
                z.next_in = input.data();
                z.avail_in = static_cast<size_t>(got);
            }
            const lzma_ret rc = Lzma().code(&z, LZMA_RUN);
            if (rc == LZMA_STREAM_END) {
                ended = true;
                break;
            }
            if (rc != LZMA_OK)
                return rc == LZMA_MEM_ERROR ? kFailed : kDamaged;
        }
        const size_t n = out.size() - z.avail_out;
        produced += n;
        return static_cast<ptrdiff_t>(n);
    }

private:
    const LzmaLibrary& Lzma() const { return *LoadLzma(); }

    // The member's own header and the properties, then the raw decoder over them, its
    // dictionary no larger than the member needs (its stated size) nor the bound.
    ptrdiff_t StartCoder()
    {
        std::array<uint8_t, 9> head{};
        for (size_t have = 0; have < head.size();) {
            const ptrdiff_t got = feed->Pull(std::span(head).subspan(have));
            if (got <= 0)
                return got < 0 ? got : kDamaged;
            have += static_cast<size_t>(got);
        }
        const unsigned propertiesSize = head[2] | (head[3] << 8);
        unsigned properties = head[4];
        if (propertiesSize != 5 || properties >= 9 * 5 * 5)
            return kDamaged;
        lzma_options_lzma options{};
        options.lc = properties % 9;
        properties /= 9;
        options.lp = properties % 5;
        options.pb = properties / 5;
        const uint32_t stated = head[5] | (head[6] << 8) | (head[7] << 16) | (static_cast<uint32_t>(head[8]) << 24);
        const uint64_t needed = std::min<uint64_t>(stated, size);
        options.dict_size = static_cast<uint32_t>(std::max<uint64_t>(needed, LZMA_DICT_SIZE_MIN));
        if (options.dict_size > kMaxLzmaDictionary)
            return kDamaged;
        const std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}}};
        const lzma_ret rc = Lzma().rawDecoder(&stream->Get(), filters.data());
        if (rc != LZMA_OK)
            return rc == LZMA_MEM_ERROR ? kFailed : kDamaged;
        stream->Get().avail_in = 0;
        return 0;
    }

    std::unique_ptr<LzmaStream> stream;
    RawFeed* feed = nullptr;
    std::array<uint8_t, kInputBytes> input{};
    bool endMark = false;
    uint64_t size = 0;
    uint64_t produced = 0;
    bool started = false;
    bool ended = false;
};

}  // namespace

std::unique_ptr<ZipMethodDecoder> MakeBzip2Decoder() { return std::make_unique<Bzip2Decoder>(); }

std::unique_ptr<ZipMethodDecoder> MakeLzmaDecoder() { return std::make_unique<LzmaDecoder>(); }

}  // namespace platform::host
