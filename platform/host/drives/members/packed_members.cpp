// The 7z and tar source of packed_members.h over libarchive. Formats and filters are
// enabled one by one (never the "all" calls, which may start outside programs); the
// archive is read through callbacks of positioned reads. A member is read by walking
// the headers to it again and reading its data forward.
#include "platform/host/drives/members/packed_members.h"

#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/drives/archives/archive_listing.h"
#include "platform/host/drives/libraries/archive_library.h"
#include "platform/host/drives/archives/dictionary_bound.h"
#include "platform/host/names/dir_stamp.h"

namespace platform::host {
namespace {

constexpr size_t kBlockBytes = 64 * 1024;

la_ssize_t ReadBlock(struct archive*, void* data, const void** buffer)
{
    auto* s = static_cast<PackedSource::Stream*>(data);
    const uint64_t total = s->reader->Size();
    if (s->position >= total)
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(s->block.size(), total - s->position));
    if (!s->reader->ReadAt(s->position, {s->block.data(), n}))
        return -1;
    s->position += n;
    *buffer = s->block.data();
    return static_cast<la_ssize_t>(n);
}

la_int64_t SeekBlock(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto* s = static_cast<PackedSource::Stream*>(data);
    const int64_t total = static_cast<int64_t>(s->reader->Size());
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(s->position);
    else if (whence == SEEK_END)
        base = total;
    const int64_t to = base + offset;
    if (to < 0)
        return ARCHIVE_FATAL;
    s->position = static_cast<uint64_t>(std::min(to, total));
    return static_cast<la_int64_t>(s->position);
}

la_int64_t SkipBlock(struct archive*, void* data, la_int64_t request)
{
    auto* s = static_cast<PackedSource::Stream*>(data);
    const uint64_t total = s->reader->Size();
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::max<la_int64_t>(request, 0)),
                                          total - std::min(s->position, total));
    s->position += n;
    return static_cast<la_int64_t>(n);
}

struct archive* NewReader(PackedSource::Stream& stream)
{
    if (LoadArchiveLibrary() == nullptr)
        return nullptr;
    struct archive* a = Libarchive().readNew();
    if (a == nullptr)
        return nullptr;
    Libarchive().supportFormat7zip(a);
    Libarchive().supportFormatTar(a);
    Libarchive().supportFilterGzip(a);
    Libarchive().supportFilterBzip2(a);
    Libarchive().supportFilterXz(a);
    Libarchive().supportFilterZstd(a);
    Libarchive().setReadCallback(a, ReadBlock);
    Libarchive().setSeekCallback(a, SeekBlock);
    Libarchive().setSkipCallback(a, SkipBlock);
    Libarchive().setCallbackData(a, &stream);
    stream.position = 0;
    if (Libarchive().open1(a) != ARCHIVE_OK) {
        Libarchive().readFree(a);
        return nullptr;
    }
    return a;
}

bool NextHeader(struct archive* a, struct archive_entry*& entry)
{
    const int status = Libarchive().nextHeader(a, &entry);
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

// A tar header: "ustar" at 257, or the stored octal checksum of the 512 bytes (its own
// eight counted as spaces) matches, as in tars written before ustar.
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

bool MayBePacked(ImageReader& reader)
{
    std::array<uint8_t, 512> head{};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(reader.Size(), head.size()));
    if (!reader.ReadAt(0, {head.data(), n}))
        return false;
    const std::span<const uint8_t> got(head.data(), n);
    static constexpr uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    return (n >= 6 && std::memcmp(head.data(), kSevenZip, 6) == 0) || IsTarHeader(got) ||
           CompressionOf(got) != Compression::None;
}

}  // namespace

bool LooksLikePackedArchive(ImageReader& reader)
{
    if (!MayBePacked(reader))
        return false;
    // A 7z or xz stream that the bound refuses is never handed to libarchive, not even
    // to be told: its drive says why it cannot be read.
    if (std::string failure; !DictionaryFits(reader, failure))
        return true;
    if (LoadArchiveLibrary() == nullptr)
        return true;
    PackedSource::Stream stream{&reader, 0, std::vector<uint8_t>(kBlockBytes)};
    struct archive* a = NewReader(stream);
    if (a == nullptr)
        return false;
    struct archive_entry* entry = nullptr;
    const bool found = NextHeader(a, entry);
    Libarchive().readFree(a);
    return found;
}

PackedSource::PackedSource() { stream.block.resize(kBlockBytes); }

PackedSource::~PackedSource() { CloseArchive(); }

void PackedSource::CloseArchive()
{
    if (handle != nullptr)
        Libarchive().readFree(handle);
    handle = nullptr;
}

bool PackedSource::OpenArchive()
{
    CloseArchive();
    handle = NewReader(stream);
    return handle != nullptr;
}

bool PackedSource::List(ImageReader& reader, MemberList& list)
{
    stream.reader = &reader;
    // A 7z or an xz stream that states a dictionary over the bound (or a 7z whose start
    // header lies) is a disk that cannot be read, before libarchive is loaded or asked.
    failure.clear();
    if (!DictionaryFits(reader, failure)) {
        CloseArchive();
        return false;
    }
    StartLook();
    if (!OpenArchive())
        return false;
    std::string name;
    struct archive_entry* entry = nullptr;
    for (uint64_t ordinal = 0;; ++ordinal) {
        const int status = Libarchive().nextHeader(handle, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            CloseArchive();
            return false;
        }
        if (LooksLikeImage(entry)) {
            CloseArchive();
            return false;
        }
        const char* utf8 = Libarchive().entryPathnameUtf8(entry);
        if (utf8 == nullptr)
            utf8 = Libarchive().entryPathname(entry);
        std::string_view path = utf8 != nullptr ? utf8 : "";
        while (path.starts_with("./"))
            path.remove_prefix(2);
        while (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
        const size_t cut = path.find('/');
        const std::string_view top = path.substr(0, cut);
        if (top.empty() || top == "." || top == "..")
            continue;
        const DirStamp stamp = StampFromHostTime(Libarchive().entryMtime(entry));
        const mode_t type = Libarchive().entryFiletype(entry);
        const bool deeper = cut != std::string_view::npos && cut + 1 < path.size();
        if (deeper || type == AE_IFDIR) {
            if (!list.AddFolder(top, stamp.date, stamp.time))
                return false;
            continue;
        }
        if (type != AE_IFREG)
            continue;  // links, devices and the like are no files of DOS's
        Member m;
        m.attribute = kAttrArchive;
        if ((Libarchive().entryPerm(entry) & 0222) == 0)
            m.attribute |= kAttrReadOnly;
        m.date = stamp.date;
        m.time = stamp.time;
        m.size = static_cast<uint64_t>(std::max<la_int64_t>(Libarchive().entrySize(entry), 0));
        m.locator = ordinal;
        name.assign(top);
        if (!list.AddFile(name, m))
            return false;
    }
    CloseArchive();
    return true;
}

bool PackedSource::LooksLikeImage(struct archive_entry* entry)
{
    if (Libarchive().entryFiletype(entry) != AE_IFREG || Libarchive().entryIsEncrypted(entry))
        return false;
    const uint64_t size = Libarchive().entrySizeIsSet(entry) ? static_cast<uint64_t>(Libarchive().entrySize(entry)) : 0;
    const std::span<uint8_t> room = LookRoom(size);
    size_t got = 0;
    while (got < room.size()) {
        const la_ssize_t read = Libarchive().readData(handle, room.data() + got, room.size() - got);
        if (read <= 0)
            break;
        got += static_cast<size_t>(read);
    }
    return SawImage(got, size);
}

bool PackedSource::Start(const MemberList& list, size_t index)
{
    if (stream.reader == nullptr || !OpenArchive())
        return false;
    struct archive_entry* entry = nullptr;
    for (uint64_t ordinal = 0; ordinal <= list[index].locator; ++ordinal) {
        if (!NextHeader(handle, entry)) {
            CloseArchive();
            return false;
        }
    }
    return true;
}

int PackedSource::ListError() const { return ArchiveLibraryLoaded() || !failure.empty() ? EIO : ELIBACC; }

std::string_view PackedSource::ListFailure() const
{
    return ArchiveLibraryLoaded() || !failure.empty() ? std::string_view(failure) : ArchiveLibraryFailure();
}

ptrdiff_t PackedSource::Read(std::span<uint8_t> out)
{
    if (handle == nullptr)
        return -1;
    const la_ssize_t got = Libarchive().readData(handle, out.data(), out.size());
    return got < 0 ? -1 : static_cast<ptrdiff_t>(got);
}

}  // namespace platform::host
