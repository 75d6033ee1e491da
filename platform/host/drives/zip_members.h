// The members of a zip archive of DOS files, read through minizip, which gives a
// member's DOS time and date words and its external attributes as stored: the top
// level in central-directory order, names in code page 437 (UTF-8 when the member's
// flag says so), members inside folders as their folders; stored and deflated members
// read with their CRC checked. The drive factory makes one for a zip with no disk image.
#pragma once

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
    // header field by field, a few bytes a call, so reads are served from a window of
    // the file read ahead.
    struct Stream {
        ImageReader* reader = nullptr;
        uint64_t position = 0;
        std::vector<uint8_t> window;
        uint64_t windowStart = 0;
        size_t windowLength = 0;
    };

private:
    void CloseArchive();

    Stream stream;
    void* archive = nullptr;  // minizip's unzFile
    bool memberOpen = false;
    std::vector<char> nameBuffer;
};

// True when the file starts as a zip archive does (a local header, or the end record of
// an empty archive).
bool LooksLikeZip(ImageReader& reader);

}  // namespace platform::host
