// The zip methods beyond stored and deflated, each a decoder that the zip reader feeds a
// member's raw data to and reads forward: Shrink (1), Reduce with factors 1 to 4 (2-5)
// Implode (6) and Deflate64 (9), decoded by hand in old_zip_methods.cpp because no
// library of the system decodes them, and bzip2 (12) and LZMA (14) through libbz2 and liblzma
// (library_zip_methods.cpp). Each decoder holds a fixed amount of memory set by its
// method (a window, a table), never a size the member states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform::host {

// A member's raw data, pulled by a decoder as it needs it.
class RawFeed {
public:
    // Fills the front of `into`: the count, 0 at the end of the data, or a failure of
    // ZipMethodDecoder's codes (the data cut short by the file's end, a read error).
    virtual ptrdiff_t Pull(std::span<uint8_t> into) = 0;

protected:
    ~RawFeed() = default;
};

class ZipMethodDecoder {
public:
    static constexpr ptrdiff_t kDamaged = -1;
    static constexpr ptrdiff_t kFailed = -2;

    virtual ~ZipMethodDecoder() = default;
    // Starts a member's data from `feed` (which stays valid while the member is read),
    // with the member's general purpose flag and its stated size (the methods without an
    // end mark end there); false when the decoder cannot be had (its library missing).
    [[nodiscard]] virtual bool Start(RawFeed& feed, uint32_t flag, uint64_t size) = 0;
    // The next decoded bytes into `out`: their count, 0 at the end of the data, or
    // kDamaged / kFailed.
    virtual ptrdiff_t Decode(std::span<uint8_t> out) = 0;
};

// The decoder of `method`, or none for a method not decoded here (stored and deflated
// are the zip reader's own).
std::unique_ptr<ZipMethodDecoder> MakeZipMethodDecoder(uint32_t method);

// True for the methods MakeZipMethodDecoder makes a decoder of.
bool ZipMethodDecoded(uint32_t method);

// The method's name for a line about it ("Shrink", "PPMd"), or empty for a number with
// no name.
std::string_view ZipMethodName(uint32_t method);

// Why a member of `method` cannot be read, for its line: "the member's compression
// method 9 (Deflate64) cannot be read".
std::string UnreadableMethod(uint32_t method);

// The decoders by hand (old_zip_methods.cpp) and through the libraries.
std::unique_ptr<ZipMethodDecoder> MakeShrinkDecoder();
std::unique_ptr<ZipMethodDecoder> MakeReduceDecoder(unsigned factor);
std::unique_ptr<ZipMethodDecoder> MakeImplodeDecoder();
std::unique_ptr<ZipMethodDecoder> MakeDeflate64Decoder();
std::unique_ptr<ZipMethodDecoder> MakeBzip2Decoder();
std::unique_ptr<ZipMethodDecoder> MakeLzmaDecoder();

}  // namespace platform::host
