// Fuzzes the FAT volume reader with its BPB fallback: arbitrary image bytes, padded with
// zeros to a standard floppy size when the first byte asks (so that the DOS 1.x layouts
// by media byte are reached) or to 256 KiB (room for a partition behind an MBR), mounted,
// the root listed and every file read. No read may
// fall outside the image, no walk may go on without end.
#include <array>
#include <cstdint>
#include <vector>

#include "fuzz/image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    constexpr std::array<size_t, 9> kSizes{0, 163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 262144};
    const size_t pad = kSizes[data[0] % kSizes.size()];
    std::vector<uint8_t> image(data + 1, data + size);
    if (image.size() < pad)
        image.resize(pad, 0);
    fuzzing::MemoryImage reader(std::move(image));
    fuzzing::ReadVolume(reader);
    return 0;
}
