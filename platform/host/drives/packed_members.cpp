// The 7z and tar source of packed_members.h over libarchive. Formats and filters are
// enabled one by one (never the "all" calls, which may start outside programs); the
// archive is read through callbacks of positioned reads. A member is read by walking
// the headers to it again and reading its data forward.
#include "platform/host/drives/packed_members.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/host/drives/dictionary_bound.h"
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
    struct archive* a = archive_read_new();
    if (a == nullptr)
        return nullptr;
    archive_read_support_format_7zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_zstd(a);
    archive_read_set_read_callback(a, ReadBlock);
    archive_read_set_seek_callback(a, SeekBlock);
    archive_read_set_skip_callback(a, SkipBlock);
    archive_read_set_callback_data(a, &stream);
    stream.position = 0;
    if (archive_read_open1(a) != ARCHIVE_OK) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

bool NextHeader(struct archive* a, struct archive_entry*& entry)
{
    const int status = archive_read_next_header(a, &entry);
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

}  // namespace

bool LooksLikePackedArchive(ImageReader& reader)
{
    PackedSource::Stream stream{&reader, 0, std::vector<uint8_t>(kBlockBytes)};
    struct archive* a = NewReader(stream);
    if (a == nullptr)
        return false;
    struct archive_entry* entry = nullptr;
    const bool found = NextHeader(a, entry);
    archive_read_free(a);
    return found;
}

PackedSource::PackedSource() { stream.block.resize(kBlockBytes); }

PackedSource::~PackedSource() { CloseArchive(); }

void PackedSource::CloseArchive()
{
    if (handle != nullptr)
        archive_read_free(handle);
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
    // A 7z or an xz stream that states a dictionary over the bound is a disk that cannot
    // be read, before libarchive's decoder would ask for it.
    failure.clear();
    if (!DictionaryFits(reader, failure)) {
        CloseArchive();
        return false;
    }
    if (!OpenArchive())
        return false;
    std::string name;
    struct archive_entry* entry = nullptr;
    for (uint64_t ordinal = 0;; ++ordinal) {
        const int status = archive_read_next_header(handle, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            CloseArchive();
            return false;
        }
        const char* utf8 = archive_entry_pathname_utf8(entry);
        if (utf8 == nullptr)
            utf8 = archive_entry_pathname(entry);
        std::string_view path = utf8 != nullptr ? utf8 : "";
        while (path.starts_with("./"))
            path.remove_prefix(2);
        while (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
        const size_t cut = path.find('/');
        const std::string_view top = path.substr(0, cut);
        if (top.empty() || top == "." || top == "..")
            continue;
        const DirStamp stamp = StampFromHostTime(archive_entry_mtime(entry));
        const mode_t type = archive_entry_filetype(entry);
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
        if ((archive_entry_perm(entry) & 0222) == 0)
            m.attribute |= kAttrReadOnly;
        m.date = stamp.date;
        m.time = stamp.time;
        m.size = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        m.locator = ordinal;
        name.assign(top);
        if (!list.AddFile(name, m))
            return false;
    }
    CloseArchive();
    return true;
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

ptrdiff_t PackedSource::Read(std::span<uint8_t> out)
{
    if (handle == nullptr)
        return -1;
    const la_ssize_t got = archive_read_data(handle, out.data(), out.size());
    return got < 0 ? -1 : static_cast<ptrdiff_t>(got);
}

}  // namespace platform::host
