// Archives through their libraries: zip through minizip (it keeps a member's stored
// words raw and reads by the central directory), 7z and tar through libarchive with
// each format and filter enabled by name, so that no external program is ever started
// (a filter that libarchive could only run as a program answers ARCHIVE_WARN and is
// refused). A member is read from its start and only as far as its reader asks.
#include "platform/host/drives/archive_images.h"

#include <archive_entry.h>
#include <lzma.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/drives/archive_library.h"
#include "platform/host/drives/fat_image_file.h"
#include "platform/host/drives/fat_volume.h"
#include "platform/host/drives/imd_image.h"
#include "platform/host/drives/td0_image.h"
#include "platform/host/drives/zip_members.h"

namespace platform::host {
namespace {

constexpr size_t kHeadBytes = 1024;
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kMaxNameBytes = 255;  // a member name kept, at most (a changer may hold 16,384)
constexpr uint64_t kMaxSevenZipHeaderBytes = 16u << 20;  // a 7z header, packed or decoded

// Opens `path` for reading: a regular file (opened without blocking, so a FIFO cannot
// hold us), or none.
FileDescriptor OpenRegular(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (fd && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
        fd.Close();
    return fd;
}

// The first bytes of a regular file (opened without blocking, so a FIFO cannot hold us).
bool FileHead(const std::string& path, std::vector<uint8_t>& head, size_t count)
{
    head.clear();
    const FileDescriptor fd = OpenRegular(path);
    if (!fd)
        return false;
    head.resize(count);
    size_t length = 0;
    while (length < count) {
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
    return head.size() >= 262 && std::memcmp(head.data() + 257, "ustar", 5) == 0;
}

enum class Container : uint8_t { SevenZip, Tar, Raw };

// A libarchive reader of one container with its filters, each enabled by name.
struct archive* NewReader(Container container, std::string& failure)
{
    if (LoadArchiveLibrary() == nullptr) {
        failure = ArchiveLibraryFailure();
        return nullptr;
    }
    struct archive* a = Libarchive().readNew();
    if (a == nullptr) {
        failure = "no memory for the archive reader";
        return nullptr;
    }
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
    const char* text = a != nullptr ? Libarchive().errorString(a) : nullptr;
    return text != nullptr && *text != '\0' ? text : otherwise;
}


bool SevenZipStartHeaderSound(const std::string& path, std::string& failure);

// Refuses a stream whose first xz block, or a 7z archive whose coders, ask for a
// dictionary over the bound.
bool DictionaryFits(const std::string& path, std::string& failure)
{
    std::vector<uint8_t> head;
    if (!FileHead(path, head, 64))
        return true;
    static constexpr uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    const bool sevenZip = head.size() >= 6 && std::memcmp(head.data(), kSevenZip, 6) == 0;
    if (!sevenZip && CompressionOf(head) != Compression::Xz)
        return true;
    if (sevenZip && !SevenZipStartHeaderSound(path, failure))
        return false;
    const uint64_t dictionary = sevenZip ? SevenZipDictionaryBytes(path) : XzDictionaryBytes(head);
    if (sevenZip && dictionary > kMaxDictionaryBytes) {
        failure = "the 7z dictionary of " + std::to_string(dictionary >> 20) + " MiB is over 256 MiB";
        return false;
    }
    if (dictionary <= kMaxDictionaryBytes)
        return true;
    failure = "the xz dictionary of " + std::to_string(dictionary >> 20) + " MiB is over 256 MiB";
    return false;
}

// --- 7z coders -------------------------------------------------------------------------

// A 7z header read front to back: its numbers, bytes and what they say of the coders.
class SevenZipHeader {
public:
    explicit SevenZipHeader(std::span<const uint8_t> bytes) : bytes(bytes) {}

    bool Byte(uint8_t& b)
    {
        if (at >= bytes.size())
            return false;
        b = bytes[at++];
        return true;
    }
    bool Number(uint64_t& value)
    {
        uint8_t first = 0;
        if (!Byte(first))
            return false;
        value = 0;
        int extra = 0;
        while (extra < 8 && (first & (0x80 >> extra)) != 0)
            ++extra;
        for (int i = 0; i < extra; ++i) {
            uint8_t b = 0;
            if (!Byte(b))
                return false;
            value |= uint64_t{b} << (8 * i);
        }
        if (extra < 8)
            value |= uint64_t{first & (0xFFu >> (extra + 1))} << (8 * extra);
        return true;
    }
    bool Skip(uint64_t count)
    {
        if (count > bytes.size() - at)
            return false;
        at += static_cast<size_t>(count);
        return true;
    }
    size_t Position() const { return at; }

    // The streams info of a header: pack position and sizes, and every folder's coders,
    // the largest dictionary kept in `dictionary`. The first folder's first coder and its
    // properties, and its unpack size, for decoding an encoded header.
    bool StreamsInfo()
    {
        uint8_t id = 0;
        while (Byte(id) && id != 0) {
            if (id == 0x06 && !PackInfo())
                return false;
            if (id == 0x07 && !UnpackInfo())
                return false;
            if (id == 0x08)
                return true;  // substreams: nothing of the coders
            if (id != 0x06 && id != 0x07)
                return false;
        }
        return id == 0;
    }

    uint64_t dictionary = 0;
    uint64_t packPosition = 0;
    uint64_t packSize = 0;
    uint64_t unpackSize = 0;
    std::vector<uint8_t> firstCoder;       // its id
    std::vector<uint8_t> firstProperties;
    size_t folders = 0;
    size_t firstCoders = 0;

private:
    bool PackInfo()
    {
        uint64_t streams = 0;
        if (!Number(packPosition) || !Number(streams) || streams > 4096)
            return false;
        uint8_t id = 0;
        while (Byte(id) && id != 0) {
            if (id == 0x09) {
                for (uint64_t i = 0; i < streams; ++i) {
                    uint64_t size = 0;
                    if (!Number(size))
                        return false;
                    if (i == 0)
                        packSize = size;
                }
            } else if (id == 0x0A) {
                if (!Digests(streams))
                    return false;
            } else {
                return false;
            }
        }
        return id == 0;
    }
    bool Digests(uint64_t count)
    {
        uint8_t all = 0;
        if (!Byte(all))
            return false;
        uint64_t defined = count;
        if (all == 0) {
            defined = 0;
            for (uint64_t i = 0; i < count; i += 8) {
                uint8_t bits = 0;
                if (!Byte(bits))
                    return false;
                for (int b = 0; b < 8 && i + static_cast<uint64_t>(b) < count; ++b)
                    defined += (bits >> (7 - b)) & 1;
            }
        }
        return Skip(defined * 4);
    }
    void Coder(std::span<const uint8_t> coderId, std::span<const uint8_t> properties, bool first)
    {
        uint64_t need = 0;
        const bool lzma = coderId.size() == 3 && coderId[0] == 3 && coderId[1] == 1 && coderId[2] == 1;
        const bool ppmd = coderId.size() == 3 && coderId[0] == 3 && coderId[1] == 4 && coderId[2] == 1;
        if ((lzma || ppmd) && properties.size() >= 5)
            need = uint64_t{properties[1]} | uint64_t{properties[2]} << 8 | uint64_t{properties[3]} << 16 |
                   uint64_t{properties[4]} << 24;
        if (coderId.size() == 1 && coderId[0] == 0x21 && properties.size() == 1) {
            const uint8_t bits = properties[0] & 0x3F;
            need = bits > 40 ? UINT64_MAX : bits == 40 ? 0xFFFFFFFFu : uint64_t{2u | (bits & 1u)} << (bits / 2 + 11);
        }
        dictionary = std::max(dictionary, need);
        if (first) {
            firstCoder.assign(coderId.begin(), coderId.end());
            firstProperties.assign(properties.begin(), properties.end());
        }
    }
    bool UnpackInfo()
    {
        uint8_t id = 0;
        uint64_t count = 0;
        uint8_t external = 0;
        if (!Byte(id) || id != 0x0B || !Number(count) || count > 4096 || !Byte(external) || external != 0)
            return false;
        folders = static_cast<size_t>(count);
        std::vector<uint64_t> outputs;
        for (uint64_t f = 0; f < count; ++f) {
            uint64_t coders = 0;
            if (!Number(coders) || coders == 0 || coders > 64)
                return false;
            if (f == 0)
                firstCoders = static_cast<size_t>(coders);
            uint64_t totalIn = 0;
            uint64_t totalOut = 0;
            for (uint64_t c = 0; c < coders; ++c) {
                uint8_t flags = 0;
                if (!Byte(flags) || (flags & 0x80) != 0)
                    return false;
                const size_t idSize = flags & 0x0F;
                const size_t idAt = at;
                if (!Skip(idSize))
                    return false;
                uint64_t in = 1;
                uint64_t out = 1;
                if ((flags & 0x10) != 0 && (!Number(in) || !Number(out) || in > 64 || out > 64))
                    return false;
                totalIn += in;
                totalOut += out;
                uint64_t propertySize = 0;
                size_t propertiesAt = at;
                if ((flags & 0x20) != 0) {
                    if (!Number(propertySize))
                        return false;
                    propertiesAt = at;
                    if (!Skip(propertySize))
                        return false;
                }
                Coder(bytes.subspan(idAt, idSize), bytes.subspan(propertiesAt, static_cast<size_t>(propertySize)),
                      f == 0 && c == 0);
            }
            if (totalOut == 0)
                return false;
            for (uint64_t p = 0; p + 1 < totalOut; ++p) {
                uint64_t ignored = 0;
                if (!Number(ignored) || !Number(ignored))
                    return false;
            }
            const uint64_t packed = totalIn - (totalOut - 1);
            if (totalIn < totalOut - 1)
                return false;
            for (uint64_t p = 0; packed > 1 && p < packed; ++p) {
                uint64_t ignored = 0;
                if (!Number(ignored))
                    return false;
            }
            outputs.push_back(totalOut);
        }
        if (!Byte(id) || id != 0x0C)
            return false;
        for (size_t f = 0; f < outputs.size(); ++f)
            for (uint64_t o = 0; o < outputs[f]; ++o) {
                uint64_t size = 0;
                if (!Number(size))
                    return false;
                if (f == 0 && o + 1 == outputs[f])
                    unpackSize = size;
            }
        while (Byte(id) && id != 0)
            if (id != 0x0A || !Digests(count))
                return false;
        return id == 0;
    }

    std::span<const uint8_t> bytes;
    size_t at = 0;
};

// The bytes of a file at `offset`, at most `count`.
bool FileBytes(const std::string& path, uint64_t offset, size_t count, std::vector<uint8_t>& out)
{
    const FileDescriptor fd = OpenRegular(path);
    if (!fd)
        return false;
    out.resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd.Get(), out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return done == count;
}

// An encoded 7z header (LZMA, as 7-Zip writes it) decoded; false for any other coder.
bool DecodeHeader(const std::string& path, const SevenZipHeader& info, std::vector<uint8_t>& header)
{
    constexpr uint64_t kMaxHeader = kMaxSevenZipHeaderBytes;
    const bool lzma = info.firstCoder == std::vector<uint8_t>{3, 1, 1};
    if (info.folders != 1 || info.firstCoders != 1 || !lzma || info.packSize > kMaxHeader ||
        info.unpackSize > kMaxHeader || info.unpackSize == 0)
        return false;
    std::vector<uint8_t> packed;
    if (!FileBytes(path, 32 + info.packPosition, static_cast<size_t>(info.packSize), packed))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, info.firstProperties.data(), info.firstProperties.size()) != LZMA_OK)
        return false;
    const auto* options = static_cast<const lzma_options_lzma*>(filters[0].options);
    bool ok = options->dict_size <= kMaxDictionaryBytes;
    lzma_stream stream = LZMA_STREAM_INIT;
    ok = ok && lzma_raw_decoder(&stream, filters) == LZMA_OK;
    free(filters[0].options);
    if (!ok)
        return false;
    header.resize(static_cast<size_t>(info.unpackSize));
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    const lzma_ret rc = lzma_code(&stream, LZMA_FINISH);
    lzma_end(&stream);
    return (rc == LZMA_OK || rc == LZMA_STREAM_END) && stream.avail_out == 0;
}

// A reader opened on `path`, standing before its first entry.
struct archive* OpenReader(const std::string& path, Container container, FileDescriptor& fd, std::string& failure)
{
    fd.Close();
    if (!DictionaryFits(path, failure))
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

Container ContainerOf(ArchiveKind kind) { return kind == ArchiveKind::SevenZip ? Container::SevenZip : Container::Tar; }

// --- zip ------------------------------------------------------------------------------

const char* ZipProblem(const unz_file_info64& info)
{
    if ((info.flag & 1) != 0)
        return "the member is encrypted";
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return "the member's compression method cannot be read";
    return nullptr;
}

void ListZip(const std::string& path, size_t maxMembers, bool stopAtFirstImage, ArchiveListing& listing)
{
    // Read through a window of the file: minizip reads each header a few bytes a call.
    FatImageFile file;
    if (!file.Open(path.c_str())) {
        listing.failure = std::strerror(errno != 0 ? errno : ENOENT);
        return;
    }
    ZipSource::Stream stream;
    stream.reader = &file;
    unzFile zip = OpenZipThrough(stream);
    if (zip == nullptr) {
        listing.failure = "the zip archive has no readable central directory";
        return;
    }
    std::vector<uint8_t> head(kHeadBytes);
    std::array<char, kMaxNameBytes + 1> name{};
    uint64_t ordinal = 0;
    int rc = unzGoToFirstFile(zip);
    for (; rc == UNZ_OK && ordinal < maxMembers; rc = unzGoToNextFile(zip), ++ordinal) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), kMaxNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK) {
            rc = UNZ_BADZIPFILE;
            break;
        }
        name[kMaxNameBytes] = '\0';
        ArchiveMember member;
        member.name = name.data();
        if (!member.name.empty() && member.name.back() == '/')
            continue;
        member.ordinal = ordinal;
        member.size = info.uncompressed_size;
        unz64_file_pos place{};
        if (unzGetFilePos64(zip, &place) != UNZ_OK) {
            rc = UNZ_BADZIPFILE;
            break;
        }
        member.zipDirectory = place.pos_in_zip_directory;
        member.zipNumber = place.num_of_file;
        if (const char* problem = ZipProblem(info)) {
            member.problem = problem;
        } else if (unzOpenCurrentFile(zip) == UNZ_OK) {
            // A member stated under 512 bytes is no FAT image: its first 12 bytes tell an
            // ImageDisk or Teledisk file.
            const size_t want = member.size != 0 && member.size < 512 ? 12 : head.size();
            const int got = unzReadCurrentFile(zip, head.data(), static_cast<unsigned>(want));
            unzCloseCurrentFile(zip);
            member.image = got > 0 && IsDiskImageHead(std::span(head.data(), static_cast<size_t>(got)), member.size);
        }
        listing.members.push_back(std::move(member));
        if (stopAtFirstImage && listing.members.back().image)
            break;
    }
    if (rc != UNZ_OK && rc != UNZ_END_OF_LIST_OF_FILE)
        listing.failure = "the zip archive's central directory is damaged";
    unzClose(zip);
}

void ListLibarchive(const std::string& path, ArchiveKind kind, size_t maxMembers, bool stopAtFirstImage,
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
    for (; ordinal < maxMembers && ((rc = Libarchive().nextHeader(a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN);
         ++ordinal) {
        if (Libarchive().entryFiletype(entry) != AE_IFREG)
            continue;
        ArchiveMember member;
        const char* name = Libarchive().entryPathname(entry);
        member.name = name != nullptr ? std::string(name).substr(0, kMaxNameBytes) : std::string();
        member.ordinal = ordinal;
        member.size = Libarchive().entrySizeIsSet(entry) ? static_cast<uint64_t>(Libarchive().entrySize(entry)) : 0;
        if (Libarchive().entryIsEncrypted(entry)) {
            member.problem = "the member is encrypted";
        } else {
            EntryHead(a, head, kHeadBytes);
            member.image = IsDiskImageHead(head, member.size);
        }
        listing.members.push_back(std::move(member));
        if (stopAtFirstImage && listing.members.back().image)
            break;
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN && rc != ARCHIVE_EOF)
        listing.failure = ArchiveFailure(a, "the archive is damaged");
    Libarchive().readFree(a);
}

// A 7z archive's start header: its CRC, and the header it points to lying whole within
// the file and within the bound of a header. The decoder would otherwise take the
// sizes as they stand and make room for them.
bool SevenZipStartHeaderSound(const std::string& path, std::string& failure)
{
    std::vector<uint8_t> start;
    struct stat status {};
    const FileDescriptor fd = OpenRegular(path);
    if (!fd || ::fstat(fd.Get(), &status) != 0 || !FileBytes(path, 0, 32, start) || start.size() < 32) {
        failure = "the 7z start header cannot be read";
        return false;
    }
    if (::crc32(0, &start[12], 20) != Get32(&start[8])) {
        failure = "the 7z start header is damaged (its CRC does not match)";
        return false;
    }
    const uint64_t offset = uint64_t{Get32(&start[12])} | uint64_t{Get32(&start[16])} << 32;
    const uint64_t size = uint64_t{Get32(&start[20])} | uint64_t{Get32(&start[24])} << 32;
    const uint64_t fileBytes = static_cast<uint64_t>(status.st_size);
    if (size > kMaxSevenZipHeaderBytes || offset > fileBytes || size > fileBytes - offset ||
        32 + offset + size > fileBytes) {
        failure = "the 7z header's sizes lie (it does not lie within the file)";
        return false;
    }
    return true;
}

}  // namespace

Compression CompressionOf(std::span<const uint8_t> head)
{
    auto starts = [&](std::initializer_list<uint8_t> magic) {
        return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
    };
    if (starts({0x1F, 0x8B}))
        return Compression::Gzip;
    if (starts({0xFD, '7', 'z', 'X', 'Z', 0x00}))
        return Compression::Xz;
    if (starts({0x28, 0xB5, 0x2F, 0xFD}))
        return Compression::Zstd;
    if (starts({'B', 'Z', 'h'}) && head.size() >= 4 && head[3] >= '1' && head[3] <= '9')
        return Compression::Bzip2;
    return Compression::None;
}

bool IsDiskImageHead(std::span<const uint8_t> head, uint64_t size)
{
    return IsImdHeader(head) || IsTd0Header(head) || LooksLikeFatImage(head, size);
}

uint64_t XzDictionaryBytes(std::span<const uint8_t> head)
{
    // Stream header (12 bytes), then the first block header: its size, flags, the
    // sizes it may carry (variable-length numbers), then the filters.
    size_t at = 12;
    if (head.size() < at + 2 || head[at] == 0)
        return 0;
    const uint8_t flags = head[at + 1];
    at += 2;
    auto number = [&](uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 63 && at < head.size(); shift += 7) {
            const uint8_t b = head[at++];
            value |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    };
    uint64_t ignored = 0;
    if (((flags & 0x40) != 0 && !number(ignored)) || ((flags & 0x80) != 0 && !number(ignored)))
        return 0;
    const int filters = (flags & 0x03) + 1;
    for (int i = 0; i < filters; ++i) {
        uint64_t id = 0;
        uint64_t propertyBytes = 0;
        if (!number(id) || !number(propertyBytes) || at + propertyBytes > head.size())
            return 0;
        if (id == 0x21 && propertyBytes == 1) {
            const uint8_t bits = head[at] & 0x3F;
            if (bits > 40)
                return UINT64_MAX;
            return bits == 40 ? 0xFFFFFFFFu : uint64_t{2u | (bits & 1u)} << (bits / 2 + 11);
        }
        at += propertyBytes;
    }
    return 0;
}

uint64_t SevenZipDictionaryBytes(const std::string& path)
{
    std::vector<uint8_t> start;
    if (!FileBytes(path, 0, 32, start))
        return 0;
    const uint64_t offset = uint64_t{Get32(&start[12])} | uint64_t{Get32(&start[16])} << 32;
    const uint64_t size = uint64_t{Get32(&start[20])} | uint64_t{Get32(&start[24])} << 32;
    if (size == 0 || size > (16u << 20) || offset > (uint64_t{1} << 48))
        return 0;
    std::vector<uint8_t> header;
    if (!FileBytes(path, 32 + offset, static_cast<size_t>(size), header))
        return 0;
    uint64_t dictionary = 0;
    // An encoded header is itself packed: its coder is checked, then it is decoded and
    // read as the header it stands for (once: 7-Zip encodes a header one level deep).
    for (int level = 0; level < 2 && !header.empty(); ++level) {
        SevenZipHeader reader(header);
        uint8_t id = 0;
        if (!reader.Byte(id))
            return dictionary;
        if (id == 0x17) {
            if (!reader.StreamsInfo())
                return dictionary;
            dictionary = std::max(dictionary, reader.dictionary);
            std::vector<uint8_t> decoded;
            if (reader.dictionary > kMaxDictionaryBytes || !DecodeHeader(path, reader, decoded))
                return dictionary;
            header = std::move(decoded);
            continue;
        }
        if (id != 0x01)
            return dictionary;
        while (reader.Byte(id) && id != 0 && id != 0x05) {
            if (id == 0x02) {
                // Archive properties: type, size, bytes, until 0.
                for (uint64_t type = 0, length = 0; reader.Number(type) && type != 0;)
                    if (!reader.Number(length) || !reader.Skip(length))
                        return dictionary;
                continue;
            }
            if ((id != 0x03 && id != 0x04) || !reader.StreamsInfo())
                return std::max(dictionary, reader.dictionary);
        }
        return std::max(dictionary, reader.dictionary);
    }
    return dictionary;
}

ArchiveKind ArchiveKindOf(const std::string& path)
{
    std::vector<uint8_t> head;
    if (!FileHead(path, head, kHeadBytes) || head.size() < 4)
        return ArchiveKind::None;
    if (head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return ArchiveKind::Zip;
    static constexpr uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (head.size() >= 6 && std::memcmp(head.data(), kSevenZip, 6) == 0)
        return ArchiveKind::SevenZip;
    if (IsTarHead(head))
        return ArchiveKind::Tar;
    if (CompressionOf(head) == Compression::None)
        return ArchiveKind::None;
    std::string failure;
    FileDescriptor fd;
    struct archive* a = OpenReader(path, Container::Raw, fd, failure);
    if (a == nullptr)
        return ArchiveKind::None;
    struct archive_entry* entry = nullptr;
    std::vector<uint8_t> inner;
    if (Libarchive().nextHeader(a, &entry) == ARCHIVE_OK)
        EntryHead(a, inner, 512);
    Libarchive().readFree(a);
    return IsTarHead(inner) ? ArchiveKind::Tar : ArchiveKind::None;
}

ArchiveListing ListArchive(const std::string& path, size_t maxMembers, bool stopAtFirstImage)
{
    ArchiveListing listing;
    listing.kind = ArchiveKindOf(path);
    if (listing.kind == ArchiveKind::Zip)
        ListZip(path, maxMembers, stopAtFirstImage, listing);
    else if (listing.kind != ArchiveKind::None)
        ListLibarchive(path, listing.kind, maxMembers, stopAtFirstImage, listing);
    return listing;
}

bool HoldsDiskImages(const std::string& path)
{
    const ArchiveListing listing = ListArchive(path, 65536, true);
    return std::any_of(listing.members.begin(), listing.members.end(), [](const ArchiveMember& m) { return m.image; });
}

// --- member streams -------------------------------------------------------------------

class ZipEntryStream final : public ByteStream {
public:
    ZipEntryStream(void* zipHandle, uint64_t size) : zip(zipHandle), size(size) {}
    ~ZipEntryStream() override
    {
        if (open)
            unzCloseCurrentFile(zip);
    }
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        if (!open)
            return 0;
        const int got = unzReadCurrentFile(zip, out.data(), static_cast<unsigned>(std::min<size_t>(out.size(), INT_MAX)));
        if (got > 0)
            return got;
        open = false;
        const int closed = unzCloseCurrentFile(zip);
        if (got < 0) {
            failure = got == Z_DATA_ERROR ? "the member's compressed data is damaged" : "the member cannot be read";
            return -1;
        }
        if (closed == UNZ_CRCERROR) {
            failure = "the member fails its CRC";
            return -1;
        }
        return 0;
    }
    std::string_view Failure() const override { return failure; }
    std::optional<uint64_t> StatedSize() const override { return size; }

private:
    void* zip;
    uint64_t size;
    bool open = true;
    std::string failure;
};

class ArchiveEntryStream final : public ByteStream {
public:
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
    std::optional<uint64_t> StatedSize() const override { return std::nullopt; }

private:
    struct archive* reader;
    FileDescriptor fd;
    std::string failure;
};

ArchiveSession::~ArchiveSession() { Close(); }

void ArchiveSession::Close()
{
    if (zip != nullptr)
        unzClose(zip);
    zip = nullptr;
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
    if (archivePath != path || archiveKind != kind)
        Close();
    path = archivePath;
    kind = archiveKind;
    if (!member.problem.empty()) {
        failure = member.problem;
        return nullptr;
    }
    if (kind == ArchiveKind::Zip) {
        if (zip == nullptr && (zip = unzOpen64(path.c_str())) == nullptr) {
            failure = "the zip archive has no readable central directory";
            return nullptr;
        }
        unz64_file_pos place{member.zipDirectory, member.zipNumber};
        unz_file_info64 info{};
        if (unzGoToFilePos64(zip, &place) != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            failure = "the member is no longer in the archive";
            return nullptr;
        }
        if (const char* problem = ZipProblem(info)) {
            failure = problem;
            return nullptr;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            failure = "the member's local header is damaged";
            return nullptr;
        }
        return std::make_unique<ZipEntryStream>(zip, info.uncompressed_size);
    }
    // A tar or 7z is read on forward when the member lies ahead; else from the start.
    if (reader != nullptr && member.ordinal < nextOrdinal) {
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
    while (nextOrdinal <= member.ordinal) {
        const int rc = Libarchive().nextHeader(reader, &entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            failure = rc == ARCHIVE_EOF ? "the member is no longer in the archive" : ArchiveFailure(reader, "the archive is damaged");
            Libarchive().readFree(reader);
            reader = nullptr;
            fd.Close();
            return nullptr;
        }
        ++nextOrdinal;
    }
    if (Libarchive().entryIsEncrypted(entry)) {
        failure = "the member is encrypted";
        return nullptr;
    }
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
    if (Libarchive().nextHeader(a, &entry) != ARCHIVE_OK) {
        failure = ArchiveFailure(a, "the compressed data is damaged");
        Libarchive().readFree(a);
        return nullptr;
    }
    return std::make_unique<CompressedFileStream>(a, std::move(fd));
}

}  // namespace platform::host
