// The members of a 7z or tar archive of files (the tar bare or compressed with gzip,
// bzip2, xz or zstd), read through libarchive with each format and filter enabled by
// name: the top level in the archive's order, names from UTF-8 in the code page, times
// packed from the stored time as for host folders, attribute 20h with 01h where the
// stored mode has no write bit. The drive factory makes one for such an archive with no
// disk image, and has it look for disk images while it lists the archive the first time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/members/member_drive.h"

struct archive;
struct archive_entry;

namespace platform::host {

class PackedSource final : public MemberSource {
public:
    PackedSource();
    ~PackedSource() override;
    PackedSource(const PackedSource&) = delete;
    PackedSource& operator=(const PackedSource&) = delete;

    [[nodiscard]] bool List(ImageReader& reader, MemberList& list) override;
    [[nodiscard]] bool Start(const MemberList& list, size_t index) override;
    [[nodiscard]] ptrdiff_t Read(std::span<uint8_t> out) override;
    // ELIBACC when libarchive could not be loaded, else EIO.
    [[nodiscard]] int ListError() const override;
    // "libarchive could not be loaded (...)" when so, or why the archive states a
    // dictionary over the bound.
    [[nodiscard]] std::string_view ListFailure() const override;

    // What libarchive's callbacks read through.
    struct Stream {
        ImageReader* reader = nullptr;
        uint64_t position = 0;
        std::vector<uint8_t> block;
    };

private:
    bool LooksLikeImage(struct archive_entry* entry);
    bool OpenArchive();
    void CloseArchive();

    Stream stream;
    struct archive* handle = nullptr;
    std::string failure;  // why the last List failed, when known
};

// True when the file starts as a 7z, a tar (a ustar header, or an old tar header whose
// checksum holds) or a single-file compression, and libarchive reads a first 7z or tar
// header from it. The magic bytes are checked first, so that no other file loads
// libarchive; when it cannot be loaded, or the dictionary bound refuses the file (a
// dictionary over the bound, a 7z header that lies), a file of those magic bytes
// answers true (its drive is then a disk that cannot be read, with its reason).
bool LooksLikePackedArchive(ImageReader& reader);

}  // namespace platform::host
