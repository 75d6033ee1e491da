// A plain tar's 512-byte headers walked by hand, so that listing an uncompressed tar
// needs no libarchive (loading it and its chain of libraries was a third of a run over
// a tar of 1,000 files). The walk takes only the headers whose meaning is beyond doubt:
// v7, ustar and GNU headers of regular files and folders with octal numbers and
// printable ASCII names, a checksum that matches, members that lie whole in the file,
// and an end of one or two zero blocks. Anything else (pax and GNU long-name headers,
// links, base-256 numbers, damage) is Unsure, and the caller lists the whole archive
// through libarchive instead, so a listing is the same whichever lists it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/bytes/image_reader.h"

namespace platform::host {

enum class TarStep : uint8_t { Entry, End, Unsure };

// One header as libarchive would give it.
struct TarHeader {
    std::string path;        // the stored name (ustar: the prefix, '/', the name)
    bool folder = false;     // typeflag '5'; else a regular file ('0' or NUL)
    uint32_t mode = 0;       // the stored mode bits
    int64_t mtime = 0;       // seconds since 1970, as stored
    uint64_t size = 0;       // the member's stated size
    uint64_t dataOffset = 0; // where its bytes lie in the file
};

class TarHeaderWalk {
public:
    // Stands before the first header of `file`.
    explicit TarHeaderWalk(ImageReader& file);

    // The next header into `header`.
    [[nodiscard]] TarStep Next(TarHeader& header);
    // Up to out.size() first bytes of the member `header` names: their count, or 0 when
    // they cannot be read.
    size_t ReadHead(const TarHeader& header, std::span<uint8_t> out);

private:
    // The 512 bytes at `offset` through the window; empty when the file cannot give them.
    std::span<const uint8_t> Block(uint64_t offset);

    ImageReader& file;
    uint64_t size;
    uint64_t position = 0;
    // Headers and the members' first bytes come from one window read ahead, so that the
    // headers of small members cost one read for many; a large member is passed over.
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
};

}  // namespace platform::host
