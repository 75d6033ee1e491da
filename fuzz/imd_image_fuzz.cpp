// Fuzzes the ImageDisk reader: arbitrary file bytes rebuilt into sectors, then the
// image read through and as a FAT volume. The rebuilt image stays within its bound and
// no read passes its size.
#include <cstdint>
#include <vector>

#include "fuzz/image_fuzz_support.h"
#include "platform/host/drives/image/imd_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::MemoryImage file(std::vector<uint8_t>(data, data + size));
    platform::host::SectorImage image;
    if (!platform::host::ReadImdImage(file, image)) {
        fuzzing::Check(!image.Failure().empty(), "a refused ImageDisk file gives no reason");
        return 0;
    }
    fuzzing::Check(image.Size() <= platform::host::SectorImage::kMaxBytes, "the rebuilt image passes its bound");
    fuzzing::ReadThrough(image, 1u << 20);
    fuzzing::ReadVolume(image);
    return 0;
}
