// Fuzzes the Teledisk reader with its decompressor: arbitrary file bytes as a Teledisk
// file (an input that begins "td" goes through the advanced decompression), and the same
// bytes straight into the decoder, whose output is bounded by its input: each code takes
// at least one bit and gives at most 60 bytes.
#include <cstdint>
#include <vector>

#include "fuzz/image_fuzz_support.h"
#include "platform/host/drives/image/td0_image.h"

namespace {

class SpanInput final : public platform::host::ByteInput {
public:
    SpanInput(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Get(uint8_t& byte) override
    {
        if (at == size)
            return false;
        byte = data[at++];
        return true;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    // The header's CRC made right, so that the fuzzer reaches the records.
    if (bytes.size() >= 12) {
        const uint16_t crc = platform::host::Td0Crc(std::span(bytes.data(), 10));
        bytes[10] = static_cast<uint8_t>(crc);
        bytes[11] = static_cast<uint8_t>(crc >> 8);
    }
    fuzzing::MemoryImage file(bytes);
    platform::host::SectorImage image;
    if (platform::host::ReadTd0Image(file, image)) {
        fuzzing::Check(image.Size() <= platform::host::SectorImage::kMaxBytes, "the rebuilt image passes its bound");
        fuzzing::ReadThrough(image, 1u << 20);
        fuzzing::ReadVolume(image);
    } else {
        fuzzing::Check(!image.Failure().empty(), "a refused Teledisk file gives no reason");
    }

    SpanInput input(data, size);
    platform::host::Td0Decoder decoder(input);
    uint64_t produced = 0;
    const uint64_t bound = (uint64_t{size} + 2) * 8 * 60;
    // As far as 16 KiB: enough to meet every code and the tree's rebuilding, short enough
    // for many runs a second (an adaptive update scans the tree).
    for (uint8_t b = 0; produced < (16u << 10) && decoder.Get(b);)
        fuzzing::Check(++produced <= bound, "the decoder gives more than its input can hold");
    return 0;
}
