// Archives that hold disk images: which archives are such (a zip, 7z or tar, the tar
// plain or compressed with gzip, xz, zstd or bzip2), the members they hold in the
// archive's own order with the ones that are disk images marked by their content, and
// streams of those members' bytes. The image drive makes a changer of an archive's
// images; the drive factory asks HoldsDiskImages to tell such an archive from an archive
// of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/bytes/stream_image.h"
#include "platform/host/drives/archives/zip_reader.h"
#include "platform/host/run/file_descriptor.h"

struct archive;

namespace platform::host {

enum class ArchiveKind : uint8_t { None, Zip, SevenZip, Tar };

// A single-file compression by its magic bytes, or None.
enum class Compression : uint8_t { None, Gzip, Xz, Zstd, Bzip2 };
Compression CompressionOf(std::span<const uint8_t> head);

struct ArchiveMember {
    std::string name;             // as stored in the archive
    uint64_t ordinal = 0;         // its place among the archive's entries (0-based)
    uint64_t size = 0;            // as the archive states it
    uint64_t zipDirectory = 0;    // zip: where its central directory entry lies
    uint64_t zipNumber = 0;       // zip: its number in the central directory
    bool image = false;           // its first bytes are a disk image's
    // Why its bytes cannot be read at all (encrypted, a method that cannot be read);
    // empty for a member that could be looked into.
    std::string problem;
};

struct ArchiveListing {
    ArchiveKind kind = ArchiveKind::None;
    std::vector<ArchiveMember> members;  // regular-file members, in the archive's order
    std::string failure;                 // why the archive could not be listed to its end
};

// What kind of archive `path` is, by its first bytes (a compressed tar is found by the
// tar header in its decompressed first block); None for any other file.
ArchiveKind ArchiveKindOf(const std::string& path);

// The members of archive `path`, each marked as a disk image or not by its first bytes.
// At most `maxMembers` entries are looked at; `stopAtFirstImage` ends the listing at the
// first image member (the question HoldsDiskImages asks).
ArchiveListing ListArchive(const std::string& path, ImageLook look, size_t maxMembers = 65536,
                           bool stopAtFirstImage = false);

// `path` is a zip, 7z or tar archive with at least one disk image member.
bool HoldsDiskImages(const std::string& path, ImageLook look);

// Opens archives for their members' streams, keeping the one open archive for the next
// member of the same archive (a tar or 7z is then read on from where it is, not again
// from its start). At most one stream of a session is read at a time.
class ArchiveSession {
public:
    ArchiveSession() = default;
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;
    ~ArchiveSession();

    // The bytes of `member` of the archive `path` of `kind`; none with `failure` set
    // (an encrypted member, a method that cannot be read, a damaged archive).
    std::unique_ptr<ByteStream> OpenMember(const std::string& path, ArchiveKind kind, const ArchiveMember& member,
                                           std::string& failure);
    void Close();

private:
    std::string path;
    ArchiveKind kind = ArchiveKind::None;
    std::unique_ptr<ZipReader> zip;  // the open zip archive
    struct archive* reader = nullptr;
    FileDescriptor fd;            // the archive file under `reader`
    uint64_t nextOrdinal = 0;     // the entry libarchive's next header is
};

// The decompressed bytes of a file with a single-file compression; none with `failure`.
std::unique_ptr<ByteStream> OpenCompressedFile(const std::string& path, std::string& failure);

}  // namespace platform::host
