// Archives as containers of disks: the kind of archive by its first bytes, and the
// streams of members through zip reader (minizip) and the one libarchive reader, each
// format and filter enabled by name so that no outside program is ever started. A
// member is read from its start and only as far as its reader asks.
#include "platform/host/drives/archives/archive_members.h"

#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/host/drives/archives/dictionary_bound.h"
#include "platform/host/drives/archives/stream_check.h"

namespace platform::host {
namespace {

constexpr size_t kBlockBytes = 64 * 1024;

// Why the member cannot be read at all, or empty.
std::string ZipProblem(const ZipEntry& entry)
{
    if (entry.Encrypted())
        return "the member is encrypted";
    if (!entry.MethodReadable())
        return UnreadableMethod(entry.method);
    return {};
}

bool StartsWith(std::span<const uint8_t> head, std::initializer_list<uint8_t> magic)
{
    return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

// A reader of a tar or 7z `file`, standing before its first entry. A 7z or xz stream
// over the dictionary bound is refused before the library is asked, unless the file is
// still the one a listing checked.
bool OpenArchiveReader(HostFile& file, ArchiveKind kind, const FileIdentity& checked, LibarchiveReader& reader,
                       std::string& failure)
{
    if (!(checked.known && checked == file.Identity()) && !DictionaryFits(file, failure))
        return false;
    const bool sevenZip = kind == ArchiveKind::SevenZip;
    return reader.Make({sevenZip ? ArchiveFormat::SevenZip : ArchiveFormat::Tar},
                       sevenZip ? Compression::None : CompressionOfFile(file), failure) &&
           reader.OpenFd(file.Descriptor(), kBlockBytes, failure);
}

}  // namespace

Compression CompressionOf(std::span<const uint8_t> head)
{
    if (StartsWith(head, {0x1F, 0x8B}))
        return Compression::Gzip;
    if (StartsWith(head, {0xFD, '7', 'z', 'X', 'Z', 0x00}))
        return Compression::Xz;
    if (StartsWith(head, {0x28, 0xB5, 0x2F, 0xFD}))
        return Compression::Zstd;
    if (StartsWith(head, {'B', 'Z', 'h'}) && head.size() >= 4 && head[3] >= '1' && head[3] <= '9')
        return Compression::Bzip2;
    return Compression::None;
}

Compression CompressionOfFile(ImageReader& file)
{
    std::array<uint8_t, 6> head{};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(file.Size(), head.size()));
    return file.ReadAt(0, std::span(head).first(n)) ? CompressionOf(std::span(head).first(n)) : Compression::None;
}

bool IsSevenZipFile(ImageReader& file)
{
    std::array<uint8_t, 6> head{};
    return file.Size() >= head.size() && file.ReadAt(0, head) && StartsWith(head, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C});
}

bool IsTarHeader(std::span<const uint8_t> head)
{
    if (head.size() < 512)
        return false;
    if (std::memcmp(head.data() + 257, "ustar", 5) == 0)
        return true;
    if (head[0] == 0)
        return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; ++i)
        sum += i >= 148 && i < 156 ? uint32_t{' '} : head[i];
    uint32_t stored = 0;
    size_t i = 148;
    while (i < 156 && head[i] == ' ')
        ++i;
    const size_t first = i;
    for (; i < 156 && head[i] >= '0' && head[i] <= '7'; ++i)
        stored = stored * 8 + static_cast<uint32_t>(head[i] - '0');
    if (i == first || (i < 156 && head[i] != ' ' && head[i] != 0))
        return false;
    return stored == sum;
}

ArchiveKind ArchiveKindOf(ImageReader& file, std::span<const uint8_t> head)
{
    if (StartsWith(head, {'P', 'K', 3, 4}) || StartsWith(head, {'P', 'K', 5, 6}))
        return ArchiveKind::Zip;
    if (StartsWith(head, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}))
        return ArchiveKind::SevenZip;
    if (IsTarHeader(head))
        return ArchiveKind::Tar;
    const Compression compression = CompressionOf(head);
    if (compression == Compression::None)
        return ArchiveKind::None;
    // A stream the bound refuses is never handed to the library, not even to be told.
    std::string failure;
    if (!DictionaryFits(file, failure) || LoadArchiveLibrary() == nullptr)
        return ArchiveKind::Tar;
    ReaderInput input(kBlockBytes);
    input.reader = &file;
    LibarchiveReader raw;
    struct archive_entry* entry = nullptr;
    std::array<uint8_t, 512> inner{};
    // A filter the library cannot enable leaves the file untold: its drive says why.
    if (!raw.Make({ArchiveFormat::Raw}, compression, failure))
        return ArchiveKind::Tar;
    if (!raw.OpenInput(input, failure) || raw.Next(entry) != ArchiveStep::Entry)
        return ArchiveKind::None;
    return IsTarHeader(std::span(inner).first(raw.ReadHead(inner))) ? ArchiveKind::Tar : ArchiveKind::None;
}

// --- member streams -------------------------------------------------------------------

namespace {

class ZipEntryStream final : public ByteStream {
public:
    ZipEntryStream(ZipReader& zip, uint64_t size) : zip(zip), size(size) {}
    ~ZipEntryStream() override
    {
        if (open)
            (void)zip.EndMember();
    }
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        if (!open)
            return 0;
        const ptrdiff_t got = zip.ReadMember(out);
        if (got > 0)
            return got;
        open = false;
        const ZipEnd end = zip.EndMember();
        if (got < 0) {
            failure = got == ZipReader::kDataDamaged ? "the member's compressed data is damaged" : "the member cannot be read";
            return -1;
        }
        if (end == ZipEnd::CrcMismatch) {
            failure = "the member fails its CRC";
            return -1;
        }
        if (end != ZipEnd::Ok) {
            failure = end == ZipEnd::EndsEarly   ? "the data ends before its stated size"
                      : end == ZipEnd::RunsPast ? "the data runs past its stated size"
                                                : "the member cannot be read";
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

// The entry a session's reader stands at. Its end is an end only once the compressed
// stream around it (of a compressed tar) has passed its checks.
class ArchiveEntryStream final : public ByteStream {
public:
    ArchiveEntryStream(ArchiveSession& session, LibarchiveReader& reader, std::optional<uint64_t> size)
        : session(session), reader(reader), size(size)
    {
    }
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        const ptrdiff_t got = reader.Read(out);
        if (got < 0)
            failure = reader.Error("the member cannot be read");
        if (got == 0 && !session.StreamSound(failure))
            return -1;
        return got;
    }
    std::string_view Failure() const override { return failure; }
    std::optional<uint64_t> StatedSize() const override { return size; }

private:
    ArchiveSession& session;
    LibarchiveReader& reader;
    std::optional<uint64_t> size;
    std::string failure;
};

// A single compressed file: its own file and reader, freed with the stream (the reader
// first, then the file it read from). libarchive's filters compare the checks of xz,
// zstd and bzip2 as they reach the stream's end, but its gzip filter reads the trailer
// without comparing it: at a gzip stream's end the file is decoded once more by zlib,
// which compares each member's CRC and length.
class CompressedFileStream final : public ByteStream {
public:
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        const ptrdiff_t got = reader.Read(out);
        if (got < 0)
            failure = reader.Error("the compressed data is damaged");
        if (got == 0 && compression == Compression::Gzip && !checked) {
            if (CheckCompressedStream(file, compression, failure) != StreamCheck::Sound)
                return -1;
            checked = true;
        }
        return got;
    }
    std::string_view Failure() const override { return failure; }
    std::optional<uint64_t> StatedSize() const override { return std::nullopt; }

    HostFile file;
    LibarchiveReader reader;
    Compression compression = Compression::None;

private:
    bool checked = false;
    std::string failure;
};

}  // namespace

void ArchiveSession::Close()
{
    zip.reset();
    reader.Reset();
    file.Close();
    path.clear();
    kind = ArchiveKind::None;
    nextOrdinal = 0;
}

bool ArchiveSession::OpenReader(const FileIdentity& listed, std::string& failure)
{
    reader.Reset();
    nextOrdinal = 0;
    if (!file.IsOpen() && !file.Open(path.c_str())) {
        failure = std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    return OpenArchiveReader(file, kind, listed, reader, failure);
}

std::unique_ptr<ByteStream> ArchiveSession::OpenMember(const std::string& archivePath, ArchiveKind archiveKind,
                                                       const ArchiveMember& member, const FileIdentity& listed,
                                                       std::string& failure)
{
    if (archivePath != path || archiveKind != kind)
        Close();
    path = archivePath;
    kind = archiveKind;
    if (!member.problem.empty()) {
        failure = member.problem;
        return nullptr;
    }
    if (kind == ArchiveKind::Zip) {
        if (zip == nullptr) {
            auto opened = std::make_unique<ZipReader>(kMaxDiskNameBytes);
            if (!opened->Open(path)) {
                failure = "the zip archive has no readable central directory";
                return nullptr;
            }
            zip = std::move(opened);
        }
        ZipEntry entry;
        if (!zip->GoTo(member.zipDirectory, member.zipNumber, entry)) {
            failure = "the member is no longer in the archive";
            return nullptr;
        }
        if (std::string problem = ZipProblem(entry); !problem.empty()) {
            failure = std::move(problem);
            return nullptr;
        }
        if (!zip->StartMember()) {
            failure = "the member's local header is damaged";
            return nullptr;
        }
        return std::make_unique<ZipEntryStream>(*zip, entry.size);
    }
    // A tar or 7z is read on forward when the member lies ahead; else from the start.
    if ((!reader || member.ordinal < nextOrdinal) && !OpenReader(listed, failure))
        return nullptr;
    struct archive_entry* entry = nullptr;
    while (nextOrdinal <= member.ordinal) {
        const ArchiveStep step = reader.Next(entry);
        if (step != ArchiveStep::Entry) {
            failure = step == ArchiveStep::End ? "the member is no longer in the archive"
                                               : reader.Error("the archive is damaged");
            reader.Reset();
            return nullptr;
        }
        ++nextOrdinal;
    }
    const ArchiveLibrary& library = reader.Library();
    if (library.entryIsEncrypted(entry)) {
        failure = "the member is encrypted";
        return nullptr;
    }
    std::optional<uint64_t> size;
    if (library.entrySizeIsSet(entry))
        size = static_cast<uint64_t>(library.entrySize(entry));
    return std::make_unique<ArchiveEntryStream>(*this, reader, size);
}

bool ArchiveSession::StreamSound(std::string& failure)
{
    if (kind != ArchiveKind::Tar || !file.IsOpen() || (checked.known && checked == file.Identity()))
        return true;
    if (CheckCompressedStream(file, CompressionOfFile(file), failure) != StreamCheck::Sound)
        return false;
    checked = file.Identity();
    return true;
}

std::unique_ptr<ByteStream> OpenCompressedFile(const std::string& path, std::string& failure)
{
    auto stream = std::make_unique<CompressedFileStream>();
    if (!stream->file.Open(path.c_str())) {
        failure = std::strerror(errno != 0 ? errno : ENOENT);
        return nullptr;
    }
    stream->compression = CompressionOfFile(stream->file);
    if (!DictionaryFits(stream->file, failure) ||
        !stream->reader.Make({ArchiveFormat::Raw}, stream->compression, failure) ||
        !stream->reader.OpenFd(stream->file.Descriptor(), kBlockBytes, failure))
        return nullptr;
    struct archive_entry* entry = nullptr;
    if (stream->reader.Next(entry) != ArchiveStep::Entry) {
        failure = stream->reader.Error("the compressed data is damaged");
        return nullptr;
    }
    return stream;
}

}  // namespace platform::host
