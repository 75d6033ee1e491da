// The members of a zip archive of DOS files, read through the zip reader, which gives a
// member's DOS time and date words and its external attributes as stored: the top
// level in central-directory order, names in code page 437 (UTF-8 when the member's
// flag says so), members inside folders as their folders; stored and deflated members
// read with their CRC checked. The drive factory makes one for a zip with no disk image,
// and asks it, while it lists the zip the first time, whether a member is a disk image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/host/drives/member_drive.h"
#include "platform/host/drives/zip_reader.h"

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

    // A look at the first bytes of every member while listing (directories aside, those
    // inside folders and those with names outside the top level included): `bytes` says
    // how many to read for a member of a stated size, `isImage` whether they show a disk
    // image. The first such member ends the listing, which then fails, with
    // ImageFound() true. Off (both null) by default.
    struct ImageLook {
        size_t (*bytes)(uint64_t size) = nullptr;
        bool (*isImage)(std::span<const uint8_t> head, uint64_t size) = nullptr;
    };
    void LookForImages(ImageLook look) { imageLook = look; }
    bool ImageFound() const { return imageFound; }

private:
    bool LooksLikeImage(const ZipEntry& entry);

    ZipReader zip;
    ImageLook imageLook;
    bool imageFound = false;
    std::array<uint8_t, 1024> head{};
};

// True when the file starts as a zip archive does (a local header, or the end record of
// an empty archive).
bool LooksLikeZip(ImageReader& reader);

}  // namespace platform::host
