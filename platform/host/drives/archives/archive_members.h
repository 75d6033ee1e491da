// Archives that may hold disk images, as containers: which kind of archive a file is by
// its first bytes (a zip, a 7z, a tar told by its header's checksum, bare or under a
// single-file compression), the members a changer takes as disks, and streams of those
// members' bytes through one session per changer. The listing of an archive is the
// member sources' (one listing serves the drive of files and the changer); this room
// opens members again by what the listing recorded of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/drives/archives/libarchive_reader.h"
#include "platform/host/drives/archives/zip_reader.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/bytes/stream_image.h"

namespace platform::host {

enum class ArchiveKind : uint8_t { None, Zip, SevenZip, Tar };

// A single-file compression by its magic bytes, or None; that of `file`'s first bytes.
Compression CompressionOf(std::span<const uint8_t> head);
Compression CompressionOfFile(ImageReader& file);
// Whether `file` begins with a 7z's signature.
bool IsSevenZipFile(ImageReader& file);

// A tar header: "ustar" at 257, or the stored octal checksum of the 512 bytes (its own
// eight counted as spaces) matches, as in tars written before ustar.
bool IsTarHeader(std::span<const uint8_t> head);

// How many first bytes ArchiveKindOf looks at.
inline constexpr size_t kArchiveHeadBytes = 512;

// What kind of archive `file` is, from its first bytes `head` (kArchiveHeadBytes of
// them, or the whole file when shorter): a zip (a local header, or the end record of
// an empty archive), a 7z, a tar, or a tar under a single-file compression (its first
// decoded block a tar header). A compressed file that cannot be looked into, for the
// library missing, its filter refused or a dictionary over the bound, is taken as a
// tar: its drive then says why it cannot be read. None for any other file.
ArchiveKind ArchiveKindOf(ImageReader& file, std::span<const uint8_t> head);

// One member of an archive as a disk of a changer: what its listing recorded to find
// it again.
struct ArchiveMember {
    std::string name;             // as stored in the archive (at most kMaxDiskNameBytes)
    uint64_t ordinal = 0;         // its place among the archive's entries (0-based)
    uint64_t size = 0;            // as the archive states it
    uint64_t zipDirectory = 0;    // zip: where its central directory entry lies
    uint64_t zipNumber = 0;       // zip: its number in the central directory
    bool image = false;           // its first bytes are a disk image's
    // Why its bytes cannot be read at all (encrypted, a method that cannot be read);
    // empty for a member that could be looked into.
    std::string problem;
};

// The longest member name a disk keeps (a changer may hold 16,384 disks).
inline constexpr size_t kMaxDiskNameBytes = 255;

// Opens archives for their members' streams, keeping the one open archive for the next
// member of the same archive (a tar or 7z is then read on from where it is, not again
// from its start). At most one stream of a session is read at a time.
class ArchiveSession {
public:
    ArchiveSession() = default;
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;

    // The bytes of `member` of the archive `path` of `kind`; none with `failure` set
    // (an encrypted member, a method that cannot be read, a damaged archive). `listed`
    // is the archive as its listing found it: while the file is still that one, the
    // bound of its dictionary, checked by the listing, is not walked again.
    std::unique_ptr<ByteStream> OpenMember(const std::string& path, ArchiveKind kind, const ArchiveMember& member,
                                           const FileIdentity& listed, std::string& failure);
    void Close();
    // At the end of a member's bytes: the compressed stream of a compressed tar decoded
    // through to its end and its checks compared, once for the file as it is; false with
    // `failure` when a check fails or is cut short.
    [[nodiscard]] bool StreamSound(std::string& failure);

private:
    bool OpenReader(const FileIdentity& listed, std::string& failure);

    std::string path;
    ArchiveKind kind = ArchiveKind::None;
    std::unique_ptr<ZipReader> zip;  // the open zip archive
    // A tar or 7z: the file and the reader over it (the reader goes first).
    HostFile file;
    LibarchiveReader reader;
    uint64_t nextOrdinal = 0;     // the entry the reader's next header is
    FileIdentity checked;         // the file whose compressed stream was found sound
};

// The decompressed bytes of a file with a single-file compression; none with `failure`.
std::unique_ptr<ByteStream> OpenCompressedFile(const std::string& path, std::string& failure);

}  // namespace platform::host
