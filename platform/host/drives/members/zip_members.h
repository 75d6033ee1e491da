// The members of a zip archive of DOS files, read through the zip reader, which gives a
// member's DOS time and date words and its external attributes as stored: the top
// level in central-directory order, names in code page 437 (UTF-8 when the member's
// flag says so), members inside folders as their folders; members read with their CRC
// checked, through the zip reader's methods. The drive factory makes one for a zip with no disk image,
// and has it look for disk images while it lists the zip the first time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/host/drives/members/member_drive.h"
#include "platform/host/drives/archives/zip_reader.h"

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
    std::string_view StartFailure() const override { return startFailure; }
    std::string Format() const override { return "zip"; }
    [[nodiscard]] MemberFacts StoredFacts(const MemberList& list, size_t index) override;

private:
    void Look(const ZipEntry& entry, uint64_t ordinal);

    ZipReader zip;
    std::string startFailure;
};

// True when the file starts as a zip archive does (a local header, or the end record of
// an empty archive).
bool LooksLikeZip(ImageReader& reader);

}  // namespace platform::host
