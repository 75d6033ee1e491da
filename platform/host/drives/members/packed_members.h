// The members of a 7z or tar archive of files (the tar bare or compressed with gzip,
// bzip2, xz or zstd), read through libarchive with each format and the one filter the
// file's first bytes show enabled by name: the top level in the archive's order, names from UTF-8 in the code page, times
// packed from the stored time as for host folders, attribute 20h with 01h where the
// stored mode has no write bit. The drive factory makes one for such an archive with no
// disk image, and has it look for disk images while it lists the archive the first time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/archives/libarchive_reader.h"
#include "platform/host/drives/members/member_drive.h"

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
    // A member of a compressed tar: the whole compressed stream decoded and its checks
    // compared, once a listing (the first member read to its end pays for it).
    [[nodiscard]] bool Finish() override;
    // ELIBACC when libarchive could not be loaded, else EIO.
    [[nodiscard]] int ListError() const override;
    // "libarchive could not be loaded (...)" when so, or why the archive states a
    // dictionary over the bound.
    [[nodiscard]] std::string_view ListFailure() const override;
    // "7z", "tar", or "tar, " and its compression.
    std::string Format() const override;

private:
    void Look(struct archive_entry* entry, uint64_t ordinal);
    bool OpenArchive();
    // A plain tar listed by the hand walk of its headers (tar_headers.h), its members
    // looked at on the way; Unsure when a header is one the walk leaves to libarchive.
    enum class HandWalk : uint8_t { Listed, Failed, Unsure };
    HandWalk ListPlainTar(ImageReader& file, MemberList& list);
    std::optional<std::string_view> PathListed(std::string_view path) const;

    ReaderInput input;  // the archive's bytes, read by `reader` (which goes first)
    Compression compression = Compression::None;  // of the archive listed last
    ArchiveFormat format = ArchiveFormat::Tar;    // the same
    bool streamSound = false;  // its compressed stream has been checked since
    // The last listing was the hand walk's (listed, or ended by the walk): a member is
    // read straight from the file, from `plainAt` for `plainLeft` more bytes.
    bool handListed = false;
    uint64_t plainAt = 0;
    uint64_t plainLeft = 0;
    LibarchiveReader reader;
    std::string failure;  // why the last List failed, when known
};

}  // namespace platform::host
