// Archives through their libraries: zip through the zip reader over minizip (it keeps a
// member's stored words raw and reads by the central directory), 7z and tar through
// libarchive with each format and filter enabled by name, so that no external program is ever started
// (a filter that libarchive could only run as a program answers ARCHIVE_WARN and is
// refused). A member is read from its start and only as far as its reader asks.
#include "platform/host/drives/archives/archive_listing.h"

#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/drives/libraries/archive_library.h"
#include "platform/host/drives/archives/dictionary_bound.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/archives/zip_reader.h"

namespace platform::host {
namespace {

// The ustar magic ends at byte 262, so this is enough for every signature tested here. A shorter
// file or member simply gives a shorter head.
constexpr size_t kHeadBytes = 1024;
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kMaxNameBytes = 255;  // a member name kept, at most (a changer may hold 16,384)

// Opens `path` for reading: a regular file (opened without blocking, so a FIFO cannot
// hold us), or none.
FileDescriptor OpenRegular(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the file that gets read.
    if (fd && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
        fd.Close();
    return fd;
}

// The first bytes of a regular file (opened without blocking, so a FIFO cannot hold us).
bool FileHead(const std::string& path, std::vector<uint8_t>& head, size_t count)
{
    // The result is false only when no regular file could be opened. An empty file gives true with
    // an empty head, and a read error part way keeps the bytes read so far, so callers must check
    // the head's size.
    head.clear();
    const FileDescriptor fd = OpenRegular(path);
    if (!fd)
        return false;
    head.resize(count);
    size_t length = 0;
    while (length < count) {
        // A read may return fewer bytes than asked, so each turn continues at offset `length`. An
        // interrupted call is repeated, and 0 means the end of the file.
        const ssize_t got = ::pread(fd.Get(), head.data() + length, count - length, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    head.resize(length);
    return true;
}

bool IsTarHead(std::span<const uint8_t> head)
{
    // The magic fills bytes 257 to 261, so the head needs 257 + 5 = 262 bytes before it may be
    // compared. A tar header without this magic is not recognised.
    return head.size() >= 262 && std::memcmp(head.data() + 257, "ustar", 5) == 0;
}

// Raw stands for a lone compressed stream with no container: libarchive presents its decompressed
// bytes as one entry.
enum class Container : uint8_t { SevenZip, Tar, Raw };

// A libarchive reader of one container with its filters, each enabled by name.
struct archive* NewReader(Container container, std::string& failure)
{
    // The library is loaded at run time, so this must succeed before any function is taken from
    // `Libarchive()`.
    if (LoadArchiveLibrary() == nullptr) {
        failure = ArchiveLibraryFailure();
        return nullptr;
    }
    struct archive* a = Libarchive().readNew();
    if (a == nullptr) {
        failure = "no memory for the archive reader";
        return nullptr;
    }
    // Each enabling function is paired with its name so that a refusal can say which filter is
    // missing.
    struct Support {
        int (*enable)(struct archive*);
        const char* name;
    };
    const Support filters[] = {{Libarchive().supportFilterGzip, "gzip"},
                               {Libarchive().supportFilterXz, "xz"},
                               {Libarchive().supportFilterZstd, "zstd"},
                               {Libarchive().supportFilterBzip2, "bzip2"}};
    int rc = ARCHIVE_OK;
    if (container == Container::SevenZip)
        rc = Libarchive().supportFormat7zip(a);
    else if (container == Container::Tar)
        rc = Libarchive().supportFormatTar(a);
    else
        rc = Libarchive().supportFormatRaw(a);
    if (rc != ARCHIVE_OK) {
        failure = "the archive format is not built into libarchive";
        Libarchive().readFree(a);
        return nullptr;
    }
    // 7z compresses inside its own format and so gets no outer filter. Tar and raw streams may be
    // wrapped in any of the four, and all of them must be available, even those this file would
    // not use.
    if (container != Container::SevenZip)
        for (const Support& filter : filters)
            if (filter.enable(a) != ARCHIVE_OK) {
                failure = std::string(filter.name) + " is not built into libarchive";
                Libarchive().readFree(a);
                return nullptr;
            }
    return a;
}

std::string ArchiveFailure(struct archive* a, const char* otherwise)
{
    // The text belongs to the reader, so callers must fetch this message before they free the
    // reader. The returned string is a copy and outlives it.
    const char* text = a != nullptr ? Libarchive().errorString(a) : nullptr;
    return text != nullptr && *text != '\0' ? text : otherwise;
}


// A reader opened on `path`, standing before its first entry.
struct archive* OpenReader(const std::string& path, Container container, FileDescriptor& fd, std::string& failure)
{
    // On success the caller owns both the reader and `fd`. libarchive does not close a descriptor
    // it was given, so `fd` must stay open until the reader is freed. On failure null is returned
    // and `failure` is set.
    fd.Close();
    // The dictionary check comes before any reader exists and fills `failure` itself. A file that
    // cannot be opened here skips the check, and the open below then reports the error.
    if (HostFile file; file.Open(path.c_str()) && !DictionaryFits(file, failure))
        return nullptr;
    struct archive* a = NewReader(container, failure);
    if (a == nullptr)
        return nullptr;
    fd = OpenRegular(path);
    if (!fd) {
        failure = std::strerror(errno);
        Libarchive().readFree(a);
        return nullptr;
    }
    if (Libarchive().openFd(a, fd.Get(), kBlockBytes) != ARCHIVE_OK) {
        failure = ArchiveFailure(a, "the archive cannot be opened");
        Libarchive().readFree(a);
        fd.Close();
        return nullptr;
    }
    return a;
}

// Up to `count` first bytes of the entry a reader stands at.
void EntryHead(struct archive* a, std::vector<uint8_t>& head, size_t count)
{
    // This consumes the entry's data, so the head cannot be read again from the same position. The
    // next header call skips whatever is left. A read error ends the loop as the end of data does,
    // leaving a shorter head.
    head.resize(count);
    size_t length = 0;
    while (length < count) {
        const la_ssize_t got = Libarchive().readData(a, head.data() + length, count - length);
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    head.resize(length);
}

// Every kind but SevenZip maps to Tar, so callers must deal with Zip before they come here.
Container ContainerOf(ArchiveKind kind) { return kind == ArchiveKind::SevenZip ? Container::SevenZip : Container::Tar; }

// --- zip ------------------------------------------------------------------------------

const char* ZipProblem(const ZipEntry& entry)
{
    // Null means the member can be read. Listing and opening both ask here, so they refuse a
    // member for the same reasons.
    if (entry.Encrypted())
        return "the member is encrypted";
    if (!entry.MethodReadable())
        return "the member's compression method cannot be read";
    return nullptr;
}

void ListZip(const std::string& path, ImageLook look, size_t maxMembers, bool stopAtFirstImage, ArchiveListing& listing)
{
    // Read through windows of the file: minizip reads each header a few bytes a call.
    HostFile file;
    if (!file.Open(path.c_str())) {
        // An open can fail without setting errno, and "no such file" then stands in for a message
        // that would read as success.
        listing.failure = std::strerror(errno != 0 ? errno : ENOENT);
        return;
    }
    ZipReader zip(kMaxNameBytes);
    if (!zip.Open(file)) {
        listing.failure = "the zip archive has no readable central directory";
        return;
    }
    std::vector<uint8_t> head(kHeadBytes);
    ZipEntry entry;
    uint64_t ordinal = 0;
    ZipStep step = zip.First(entry);
    // The ordinal counts every directory entry, including the folders skipped below, because
    // `continue` still runs the increment. With "a/" first and "a/x.img" second, the image gets
    // ordinal 1. `maxMembers` therefore limits the entries walked, not the members listed.
    for (; step == ZipStep::Entry && ordinal < maxMembers; step = zip.Next(entry), ++ordinal) {
        ArchiveMember member;
        // The name ends at its first NUL; without one, `find` gives npos and the whole name is
        // kept.
        member.name = entry.name.substr(0, entry.name.find('\0'));
        // A zip marks a folder by a trailing slash, and a folder holds nothing to read.
        if (!member.name.empty() && member.name.back() == '/')
            continue;
        member.ordinal = ordinal;
        member.size = entry.size;
        // These two values are what `ArchiveSession::OpenMember` later passes to `GoTo` to reach
        // the entry directly, without walking the directory again.
        member.zipDirectory = entry.directoryPosition;
        member.zipNumber = entry.number;
        if (const char* problem = ZipProblem(entry)) {
            // A member that cannot be read is still listed, with its reason, but its content is
            // not examined.
            member.problem = problem;
        } else if (const size_t want = static_cast<size_t>(std::min<uint64_t>(look.bytes(member.size), member.size));
                   want != 0) {
            // Never more than the member states, as a reading of the member would give.
            const ptrdiff_t got = zip.ReadHead(std::span(head.data(), want));
            member.image = got > 0 && look.isImage(std::span(head.data(), static_cast<size_t>(got)), member.size);
        }
        // The member is moved away here, so the test below must look at the copy in the list.
        listing.members.push_back(std::move(member));
        if (stopAtFirstImage && listing.members.back().image)
            break;
    }
    // Members found before the damage stay in the listing. Stopping early at the limit or at an
    // image leaves `failure` empty, even if later entries are damaged.
    if (step == ZipStep::Damaged)
        listing.failure = "the zip archive's central directory is damaged";
}

void ListLibarchive(const std::string& path, ArchiveKind kind, ImageLook look, size_t maxMembers, bool stopAtFirstImage,
                    ArchiveListing& listing)
{
    FileDescriptor fd;
    struct archive* a = OpenReader(path, ContainerOf(kind), fd, listing.failure);
    if (a == nullptr)
        return;
    std::vector<uint8_t> head;
    struct archive_entry* entry = nullptr;
    uint64_t ordinal = 0;
    int rc = ARCHIVE_OK;
    // The limit is tested first, so no header is read beyond it. A warning still delivers a usable
    // entry and is accepted.
    for (; ordinal < maxMembers && ((rc = Libarchive().nextHeader(a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN);
         ++ordinal) {
        // Folders, links and the like are left out but still counted, because `OpenMember` finds a
        // member by counting headers in the same way.
        if (Libarchive().entryFiletype(entry) != AE_IFREG)
            continue;
        ArchiveMember member;
        const char* name = Libarchive().entryPathname(entry);
        member.name = name != nullptr ? std::string(name).substr(0, kMaxNameBytes) : std::string();
        member.ordinal = ordinal;
        // An unstated size is listed as 0, which here cannot be told from an empty member. The
        // stream opened later does keep the two apart.
        member.size = Libarchive().entrySizeIsSet(entry) ? static_cast<uint64_t>(Libarchive().entrySize(entry)) : 0;
        if (Libarchive().entryIsEncrypted(entry)) {
            member.problem = "the member is encrypted";
        } else {
            // The head must be taken while the reader stands at this entry, since the next header
            // call moves past its data.
            EntryHead(a, head, kHeadBytes);
            member.image = look.isImage(head, member.size);
        }
        listing.members.push_back(std::move(member));
        if (stopAtFirstImage && listing.members.back().image)
            break;
    }
    // The end of the archive is the normal way out, and leaving by the limit or at an image keeps
    // the OK or warning of the last header. Anything else is damage, and the members already found
    // are kept.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN && rc != ARCHIVE_EOF)
        listing.failure = ArchiveFailure(a, "the archive is damaged");
    Libarchive().readFree(a);
}

}  // namespace

Compression CompressionOf(std::span<const uint8_t> head)
{
    // The length is compared first, so a head shorter than the signature is no match and is not
    // read past its end.
    auto starts = [&](std::initializer_list<uint8_t> magic) {
        return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
    };
    if (starts({0x1F, 0x8B}))
        return Compression::Gzip;
    if (starts({0xFD, '7', 'z', 'X', 'Z', 0x00}))
        return Compression::Xz;
    if (starts({0x28, 0xB5, 0x2F, 0xFD}))
        return Compression::Zstd;
    // The fourth byte of a bzip2 stream is its block size digit, '1' to '9'. Requiring it keeps
    // ordinary text beginning with "BZh" from passing as compressed.
    if (starts({'B', 'Z', 'h'}) && head.size() >= 4 && head[3] >= '1' && head[3] <= '9')
        return Compression::Bzip2;
    return Compression::None;
}

ArchiveKind ArchiveKindOf(const std::string& path)
{
    std::vector<uint8_t> head;
    if (!FileHead(path, head, kHeadBytes) || head.size() < 4)
        return ArchiveKind::None;
    // "PK" 3 4 begins a member's local header. "PK" 5 6 is the end record, which comes first when
    // a zip has no members.
    if (head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return ArchiveKind::Zip;
    static constexpr uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (head.size() >= 6 && std::memcmp(head.data(), kSevenZip, 6) == 0)
        return ArchiveKind::SevenZip;
    if (IsTarHead(head))
        return ArchiveKind::Tar;
    // Only a file with a known compression signature is worth opening with libarchive; all others
    // end here cheaply.
    if (CompressionOf(head) == Compression::None)
        return ArchiveKind::None;
    std::string failure;
    FileDescriptor fd;
    // Compressed data counts as an archive only if a tar lies inside. For a gzip file the bytes 1F
    // 8B match, the stream is opened raw, and "ustar" is sought at byte 257 of the decompressed
    // data.
    struct archive* a = OpenReader(path, Container::Raw, fd, failure);
    if (a == nullptr)
        return ArchiveKind::None;
    struct archive_entry* entry = nullptr;
    std::vector<uint8_t> inner;
    // A tar header block is 512 bytes, so no more is decompressed. If the header call fails,
    // `inner` stays empty and the answer is None.
    if (Libarchive().nextHeader(a, &entry) == ARCHIVE_OK)
        EntryHead(a, inner, 512);
    Libarchive().readFree(a);
    return IsTarHead(inner) ? ArchiveKind::Tar : ArchiveKind::None;
}

ArchiveListing ListArchive(const std::string& path, ImageLook look, size_t maxMembers, bool stopAtFirstImage)
{
    // A file that is no archive gives kind None with no members and no failure text.
    ArchiveListing listing;
    listing.kind = ArchiveKindOf(path);
    if (listing.kind == ArchiveKind::Zip)
        ListZip(path, look, maxMembers, stopAtFirstImage, listing);
    else if (listing.kind != ArchiveKind::None)
        ListLibarchive(path, listing.kind, look, maxMembers, stopAtFirstImage, listing);
    return listing;
}

bool HoldsDiskImages(const std::string& path, ImageLook look)
{
    // The walk stops at the first image or after 65,536 entries, so an image beyond that is not
    // seen. A listing that ended in damage still counts if an image was found before it.
    const ArchiveListing listing = ListArchive(path, look, 65536, true);
    return std::any_of(listing.members.begin(), listing.members.end(), [](const ArchiveMember& m) { return m.image; });
}

// --- member streams -------------------------------------------------------------------

class ZipEntryStream final : public ByteStream {
public:
    // The stream borrows the session's reader, on which `StartMember` must already have succeeded.
    // It must be destroyed before the session closes or opens another zip member, because its
    // destructor may still call that reader.
    ZipEntryStream(ZipReader& zip, uint64_t size) : zip(zip), size(size) {}
    ~ZipEntryStream() override
    {
        // This ends a member that was abandoned part way. The result is dropped, since no one is
        // left to receive it.
        if (open)
            (void)zip.EndMember();
    }
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        // After the end or a failure this returns 0 and does not end the member twice. A caller
        // must therefore stop at the first -1, as a later 0 does not mean success.
        if (!open)
            return 0;
        const ptrdiff_t got = zip.ReadMember(out);
        if (got > 0)
            return got;
        open = false;
        // The member is ended on both paths, but the CRC verdict counts only when all data was
        // read. A reader that stops early does not learn of a mismatch.
        const ZipEnd end = zip.EndMember();
        if (got < 0) {
            failure = got == ZipReader::kDataDamaged ? "the member's compressed data is damaged" : "the member cannot be read";
            return -1;
        }
        if (end == ZipEnd::CrcMismatch) {
            failure = "the member fails its CRC";
            return -1;
        }
        return 0;
    }
    std::string_view Failure() const override { return failure; }
    std::optional<uint64_t> StatedSize() const override { return size; }

private:
    ZipReader& zip;
    uint64_t size;
    bool open = true;
    std::string failure;
};

class ArchiveEntryStream final : public ByteStream {
public:
    // The reader belongs to the session and is not freed here. Opening another member or closing
    // the session moves or frees it, so this stream is usable only until then.
    ArchiveEntryStream(struct archive* reader, std::optional<uint64_t> size) : reader(reader), size(size) {}
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        const la_ssize_t got = Libarchive().readData(reader, out.data(), out.size());
        if (got >= 0)
            return got;
        failure = ArchiveFailure(reader, "the member cannot be read");
        return -1;
    }
    std::string_view Failure() const override { return failure; }
    std::optional<uint64_t> StatedSize() const override { return size; }

private:
    struct archive* reader;
    std::optional<uint64_t> size;
    std::string failure;
};

// A single compressed file: its own reader, freed with the stream.
class CompressedFileStream final : public ByteStream {
public:
    // The stream takes over both the reader and the descriptor it reads from, so it depends on no
    // session.
    CompressedFileStream(struct archive* reader, FileDescriptor fd) : reader(reader), fd(std::move(fd)) {}
    // The reader goes first; the descriptor it read from is closed after it.
    ~CompressedFileStream() override { Libarchive().readFree(reader); }
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        const la_ssize_t got = Libarchive().readData(reader, out.data(), out.size());
        if (got >= 0)
            return got;
        failure = ArchiveFailure(reader, "the compressed data is damaged");
        return -1;
    }
    std::string_view Failure() const override { return failure; }
    // The decompressed length is not known before the data has been read to its end.
    std::optional<uint64_t> StatedSize() const override { return std::nullopt; }

private:
    struct archive* reader;
    FileDescriptor fd;
    std::string failure;
};

ArchiveSession::~ArchiveSession() { Close(); }

void ArchiveSession::Close()
{
    // Closing ends the use of every stream this session handed out. The reader is freed before its
    // descriptor is closed, and closing an already closed session does no harm.
    zip.reset();
    if (reader != nullptr)
        Libarchive().readFree(reader);
    reader = nullptr;
    fd.Close();
    path.clear();
    kind = ArchiveKind::None;
    nextOrdinal = 0;
}

std::unique_ptr<ByteStream> ArchiveSession::OpenMember(const std::string& archivePath, ArchiveKind archiveKind,
                                                       const ArchiveMember& member, std::string& failure)
{
    // Repeated calls for the same path and kind keep the open reader, so members taken in order do
    // not reopen the archive.
    if (archivePath != path || archiveKind != kind)
        Close();
    path = archivePath;
    kind = archiveKind;
    // A member refused in the listing is turned away before any reader is touched, so the current
    // position is kept.
    if (!member.problem.empty()) {
        failure = member.problem;
        return nullptr;
    }
    if (kind == ArchiveKind::Zip) {
        if (zip == nullptr) {
            auto opened = std::make_unique<ZipReader>(kMaxNameBytes);
            if (!opened->Open(path)) {
                failure = "the zip archive has no readable central directory";
                return nullptr;
            }
            // The reader is stored only once it has opened, so a failed attempt leaves `zip` null
            // and the next call tries again.
            zip = std::move(opened);
        }
        ZipEntry entry;
        if (!zip->GoTo(member.zipDirectory, member.zipNumber, entry)) {
            failure = "the member is no longer in the archive";
            return nullptr;
        }
        // The entry has just been read afresh from the directory, so it is judged again and not by
        // the listing alone.
        if (const char* problem = ZipProblem(entry)) {
            failure = problem;
            return nullptr;
        }
        if (!zip->StartMember()) {
            failure = "the member's local header is damaged";
            return nullptr;
        }
        return std::make_unique<ZipEntryStream>(*zip, entry.size);
    }
    // A tar or 7z is read on forward when the member lies ahead; else from the start.
    if (reader != nullptr && member.ordinal < nextOrdinal) {
        // `nextOrdinal` is the ordinal of the next header to be read. After member 5 it is 6:
        // asking for 5 or 3 needs a fresh reader, while 6 or 9 lies ahead.
        Libarchive().readFree(reader);
        reader = nullptr;
        fd.Close();
    }
    if (reader == nullptr) {
        reader = OpenReader(path, ContainerOf(kind), fd, failure);
        nextOrdinal = 0;
        if (reader == nullptr)
            return nullptr;
    }
    struct archive_entry* entry = nullptr;
    // With `nextOrdinal` at 2 and member 4 wanted, headers 2, 3 and 4 are read and 5 is left as
    // the next. The steps above ensure that `nextOrdinal` is not past the member, so the loop runs
    // at least once and sets `entry`.
    while (nextOrdinal <= member.ordinal) {
        const int rc = Libarchive().nextHeader(reader, &entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            // The message is taken before the reader is freed. With `reader` null, the next call
            // opens the archive anew and counts from 0.
            failure = rc == ARCHIVE_EOF ? "the member is no longer in the archive" : ArchiveFailure(reader, "the archive is damaged");
            Libarchive().readFree(reader);
            reader = nullptr;
            fd.Close();
            return nullptr;
        }
        ++nextOrdinal;
    }
    // The reader is kept after this refusal, as it can still go on to later members.
    if (Libarchive().entryIsEncrypted(entry)) {
        failure = "the member is encrypted";
        return nullptr;
    }
    // The size stays empty when the archive does not state one, so it is not mistaken for zero.
    std::optional<uint64_t> size;
    if (Libarchive().entrySizeIsSet(entry))
        size = static_cast<uint64_t>(Libarchive().entrySize(entry));
    return std::make_unique<ArchiveEntryStream>(reader, size);
}

std::unique_ptr<ByteStream> OpenCompressedFile(const std::string& path, std::string& failure)
{
    FileDescriptor fd;
    struct archive* a = OpenReader(path, Container::Raw, fd, failure);
    if (a == nullptr)
        return nullptr;
    struct archive_entry* entry = nullptr;
    // The raw format gives a single entry, and its header must be read before any data. Unlike the
    // walk through a tar, a warning is refused here.
    if (Libarchive().nextHeader(a, &entry) != ARCHIVE_OK) {
        failure = ArchiveFailure(a, "the compressed data is damaged");
        Libarchive().readFree(a);
        return nullptr;
    }
    // Ownership of both passes to the stream. On the failure paths above, the reader is freed by
    // hand and `fd` closes when it leaves scope.
    return std::make_unique<CompressedFileStream>(a, std::move(fd));
}

}  // namespace platform::host
