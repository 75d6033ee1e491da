// Whether the whole compressed stream of a file is sound: decoded from its first byte to
// its end with every check of its compression compared (the CRC-32 and length of each
// gzip member, an xz block's check, a zstd frame's checksum, bzip2's block and stream
// CRCs). A member of a compressed tar lies inside one such stream, which reading the
// member never decodes to its end, so the member sources and the changer's session ask
// this once the member's last byte has been read; a compressed image asks it for gzip
// at the stream's end. Cut short by a waiting signal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/drives/archives/libarchive_reader.h"
#include "platform/host/drives/bytes/image_reader.h"

namespace platform::host {

enum class StreamCheck : uint8_t { Sound, Damaged, Interrupted };

// Decodes all of `file` under `compression` (None is Sound at once), reading each of its
// bytes once, in blocks, and keeping none of the decoded bytes; `failure` says why when
// it is not Sound. gzip is decoded by zlib, whose inflater compares each member's CRC
// and length (libarchive's gzip filter reads the trailer without comparing it); the
// others by libarchive's filter, whose libraries compare their checks themselves.
StreamCheck CheckCompressedStream(ImageReader& file, Compression compression, std::string& failure);

}  // namespace platform::host
