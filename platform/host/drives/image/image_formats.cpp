// The table of disk-image formats.
#include "platform/host/drives/image/image_formats.h"

#include <array>

#include "platform/host/drives/image/fat_volume.h"
#include "platform/host/drives/image/imd_image.h"
#include "platform/host/drives/image/td0_image.h"

namespace platform::host {
namespace {

bool ImdMatches(std::span<const uint8_t> head, uint64_t) { return IsImdHeader(head); }
bool Td0Matches(std::span<const uint8_t> head, uint64_t) { return IsTd0Header(head); }

constexpr std::array kFormats{
    ImageFormat{"ImageDisk", ImdMatches, ReadImdImage},
    ImageFormat{"Teledisk", Td0Matches, ReadTd0Image},
    // A bare FAT volume, an MBR with a FAT partition, or a DOS 1.x floppy.
    ImageFormat{"FAT disk", LooksLikeFatImage, nullptr},
};

}  // namespace

std::span<const ImageFormat> ImageFormats() { return kFormats; }

const ImageFormat* ImageFormatOf(std::span<const uint8_t> head, uint64_t size)
{
    for (const ImageFormat& format : kFormats)
        if (format.matches(head, size))
            return &format;
    return nullptr;
}

bool IsDiskImageHead(std::span<const uint8_t> head, uint64_t size) { return ImageFormatOf(head, size) != nullptr; }

size_t DiskImageHeadBytes(uint64_t size)
{
    if (size == 0)
        return 515;
    if (size < kLeastImageBytes)
        return 0;
    return size < kLeastFatImageBytes ? 12 : 515;
}

}  // namespace platform::host
