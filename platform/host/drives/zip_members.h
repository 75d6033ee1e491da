// The members of a zip archive of DOS files, read through minizip, which gives a
// member's DOS time and date words and its external attributes as stored: the top
// level in central-directory order, names in code page 437 (UTF-8 when the member's
// flag says so), members inside folders as their folders; stored and deflated members
// read with their CRC checked. The drive factory makes one for a zip with no disk image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/host/drives/member_drive.h"

namespace platform::host {

class ZipSource final : public MemberSource {
public:
    ZipSource();
    ~ZipSource() override;
    ZipSource(const ZipSource&) = delete;
    ZipSource& operator=(const ZipSource&) = delete;

    [[nodiscard]] bool List(ImageReader& reader, MemberList& list) override;
    [[nodiscard]] bool Start(const MemberList& list, size_t index) override;
    [[nodiscard]] ptrdiff_t Read(std::span<uint8_t> out) override;
    [[nodiscard]] bool Finish() override;

    // The reader minizip's file functions read through, and how far. minizip reads a
    // header field by field, a few bytes a call, so reads are served from two windows
    // of the file read ahead: one stays on the central directory while the other moves
    // along the local headers and data (a walk that opens each member goes back and
    // forth between the two); a miss refills the one used less recently.
    struct Stream {
        static constexpr size_t kWindowBytes = 64 * 1024;
        ImageReader* reader = nullptr;
        uint64_t position = 0;
        std::vector<uint8_t> window;  // the two windows, one after the other
        std::array<uint64_t, 2> windowStart{};
        std::array<size_t, 2> windowLength{};
        size_t lastUsed = 0;
    };

private:
    void CloseArchive();

    Stream stream;
    void* archive = nullptr;  // minizip's unzFile
    bool memberOpen = false;
    std::vector<char> nameBuffer;
};

// minizip's handle (an unzFile) of the zip `stream.reader` holds, read through the
// stream's windows (made here); null when it has no readable central directory.
// The reader and the stream live as long as the handle; unzClose ends it.
void* OpenZipThrough(ZipSource::Stream& stream);

// True when the file starts as a zip archive does (a local header, or the end record of
// an empty archive).
bool LooksLikeZip(ImageReader& reader);

}  // namespace platform::host
