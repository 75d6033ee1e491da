// The shared body of the zip method decoders' targets: the input is a member's raw data
// behind four bytes of its own (the general purpose flag's low byte, then the stated
// size, 24 bits), fed to the decoder of one method in pieces of changing length and
// decoded to its end or its first failure. Properties: decoding always ends, never gives
// more than a bounded output, and a decoder that stops at the stated size gives no more.
#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/host/drives/archives/zip_methods.h"

namespace fuzzing {

// The raw data in pieces of 1 to 64 bytes, their lengths drawn from the data itself.
class PieceFeed final : public platform::host::RawFeed {
public:
    explicit PieceFeed(std::span<const uint8_t> data) : data(data) {}
    ptrdiff_t Pull(std::span<uint8_t> into) override
    {
        if (at == data.size())
            return 0;
        const size_t piece = std::min({into.size(), data.size() - at, size_t{1} + data[at] % 64});
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), piece, into.begin());
        at += piece;
        return static_cast<ptrdiff_t>(piece);
    }

private:
    std::span<const uint8_t> data;
    size_t at = 0;
};

// `endsAtSize`: the method has no end mark of its own and ends at the stated size.
inline void DecodeMember(uint32_t method, bool endsAtSize, const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    const uint32_t flag = data[0];
    const uint64_t stated = data[1] | (data[2] << 8) | (static_cast<uint32_t>(data[3]) << 16);
    PieceFeed feed({data + 4, size - 4});
    auto decoder = platform::host::MakeZipMethodDecoder(method);
    Check(decoder != nullptr, "a decoder of the method");
    if (!decoder->Start(feed, flag, stated))
        return;
    static std::array<uint8_t, 4096> out;
    // Shrink gives at most 8 KiB a code of 9 bits: more than 64 MiB from a fuzzer's
    // input is a fault.
    constexpr uint64_t kMaxOutput = uint64_t{64} << 20;
    uint64_t total = 0;
    for (size_t piece = 1;; piece = piece % out.size() + 997) {
        const ptrdiff_t got = decoder->Decode(std::span(out).first(std::min(piece, out.size())));
        if (got <= 0)
            break;
        total += static_cast<uint64_t>(got);
        Check(total <= kMaxOutput, "a bounded output");
        Check(!endsAtSize || total <= stated, "no more than the stated size");
    }
}

}  // namespace fuzzing
