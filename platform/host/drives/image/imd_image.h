// The ImageDisk reader: an .IMD file (its ASCII header and comment up to 1Ah, then track
// records) rebuilt into a SectorImage. Written by hand for the format's own bytes; the
// image source calls it for an image that begins with "IMD ".
#pragma once

#include <cstdint>
#include <span>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/image/sector_image.h"

namespace platform::host {

// The first bytes begin an ImageDisk file.
bool IsImdHeader(std::span<const uint8_t> head);

// Reads every track record of `in` into `out` (cleared first). False when the file
// is damaged or too large, with out.Failure() saying why.
[[nodiscard]] bool ReadImdImage(ImageReader& in, SectorImage& out);

}  // namespace platform::host
