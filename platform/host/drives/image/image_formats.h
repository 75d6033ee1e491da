// The disk-image formats, one row each: how a format is told by its first bytes and how
// its bytes become a disk's sectors. The FAT forms (a bare volume, an MBR's first FAT
// partition, a DOS 1.x floppy laid out by its media byte) are read as they lie; an
// archival format (ImageDisk, Teledisk) is rebuilt into sectors first. A compressed
// image is its container's business: it is decoded into a stream, then told here like
// any other. A new format is one row in image_formats.cpp and its reader in this room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/image/sector_image.h"

namespace platform::host {

struct ImageFormat {
    std::string_view name;
    // The first bytes (DiskImageHeadBytes of them, or the whole image when shorter) are
    // of this format; `size` is the image's size, 0 when not known yet.
    bool (*matches)(std::span<const uint8_t> head, uint64_t size);
    // Rebuilds the image's sectors from its bytes; none for a form read as it lies.
    bool (*rebuild)(ImageReader& bytes, SectorImage& sectors);
};

// Every format, the archival ones (told by a signature) first.
std::span<const ImageFormat> ImageFormats();

// The format the first bytes show, or none.
const ImageFormat* ImageFormatOf(std::span<const uint8_t> head, uint64_t size);

// The first bytes of a member or an image (DiskImageHeadBytes of them, or all of it) are
// a disk image's, of any format. `size` is the image's size, 0 when not known.
bool IsDiskImageHead(std::span<const uint8_t> head, uint64_t size);
// The least size of an image of each kind, as IsDiskImageHead tells them: an ImageDisk
// file is told by its four signature bytes, a Teledisk file by its 12-byte header and
// its CRC; a FAT disk needs its 512-byte first sector and the volume it describes
// within the size: an MBR's partition of at least one sector from sector 1 on (1,024
// bytes), a bare volume of a boot sector, a FAT sector, a root sector and one cluster of
// 512 bytes (2,048), a DOS 1.x floppy its standard size (160 KB at least).
inline constexpr uint64_t kLeastImageBytes = 4;
inline constexpr uint64_t kLeastFatImageBytes = 1024;
// How many first bytes of a member of `size` bytes (0: not known) IsDiskImageHead needs:
// none under kLeastImageBytes (no image is that small: the member is not looked at), 12
// under kLeastFatImageBytes (an ImageDisk or Teledisk header), else the boot sector and
// the first three bytes after it.
size_t DiskImageHeadBytes(uint64_t size);

// The look an archive's lister is handed to mark its disk images.
inline constexpr ImageLook kDiskImageLook{DiskImageHeadBytes, IsDiskImageHead};

}  // namespace platform::host
