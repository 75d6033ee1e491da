// The zip source of zip_members.h over minizip, which reads through file functions of
// our own: positioned reads of the ImageReader, so the archive is never read whole.
#include "platform/host/drives/zip_members.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/names/code_page.h"

namespace platform::host {
namespace {

constexpr unsigned kFlagEncrypted = 0x0001;
constexpr unsigned kFlagUtf8 = 0x0800;
constexpr unsigned kMethodStored = 0;
constexpr unsigned kMethodDeflated = 8;
// `version made by` hosts whose external attributes hold the DOS attribute byte: MS-DOS
// and OS/2 FAT, Windows NTFS, VFAT.
bool MadeOnDos(unsigned long versionMadeBy)
{
    const unsigned host = static_cast<unsigned>(versionMadeBy >> 8) & 0xFF;
    return host == 0 || host == 10 || host == 14;
}

voidpf OpenStream(voidpf opaque, const void*, int) { return opaque; }

uLong ReadStream(voidpf, voidpf handle, void* buffer, uLong size)
{
    auto* s = static_cast<ZipSource::Stream*>(handle);
    auto* out = static_cast<uint8_t*>(buffer);
    constexpr size_t kWindow = ZipSource::Stream::kWindowBytes;
    size_t done = 0;
    while (done < size) {
        bool served = false;
        for (size_t w = 0; w < 2 && !served; ++w) {
            if (s->position < s->windowStart[w] || s->position - s->windowStart[w] >= s->windowLength[w])
                continue;
            const size_t from = static_cast<size_t>(s->position - s->windowStart[w]);
            const size_t take = std::min<size_t>(size - done, s->windowLength[w] - from);
            std::memcpy(out + done, s->window.data() + w * kWindow + from, take);
            s->position += take;
            done += take;
            s->lastUsed = w;
            served = true;
        }
        if (served)
            continue;
        const uint64_t total = s->reader->Size();
        if (s->position >= total)
            break;
        const size_t left = static_cast<size_t>(std::min<uint64_t>(size - done, total - s->position));
        if (left >= kWindow / 2) {
            // A large read (member data) goes straight to its buffer.
            if (!s->reader->ReadAt(s->position, {out + done, left}))
                break;
            s->position += left;
            done += left;
            break;
        }
        // A small one refills the window used less recently from here, up to the
        // file's end at most.
        const size_t w = 1 - s->lastUsed;
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(kWindow, total - s->position));
        s->windowLength[w] = 0;
        if (!s->reader->ReadAt(s->position, {s->window.data() + w * kWindow, fill}))
            break;
        s->windowStart[w] = s->position;
        s->windowLength[w] = fill;
        s->lastUsed = w;
    }
    return static_cast<uLong>(done);
}

uLong WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellStream(voidpf, voidpf handle) { return static_cast<ZipSource::Stream*>(handle)->position; }

long SeekStream(voidpf, voidpf handle, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<ZipSource::Stream*>(handle);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = s->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = s->reader->Size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    if (offset > UINT64_MAX - base)
        return -1;
    s->position = base + offset;
    return 0;
}

int CloseStream(voidpf, voidpf) { return 0; }
int ErrorStream(voidpf, voidpf) { return 0; }

// A name's top-level part: the folder before the first separator, or the whole name.
// DOS archivers wrote '\' where others write '/'.
std::string_view TopLevel(std::string_view name, bool& inFolder)
{
    const size_t cut = name.find_first_of("/\\");
    inFolder = cut != std::string_view::npos;
    return inFolder ? name.substr(0, cut) : name;
}

}  // namespace

void* OpenZipThrough(ZipSource::Stream& stream)
{
    stream.position = 0;
    stream.windowLength = {};
    stream.lastUsed = 0;
    stream.window.resize(2 * ZipSource::Stream::kWindowBytes);
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = ErrorStream;
    functions.opaque = &stream;
    return unzOpen2_64("", &functions);
}

bool LooksLikeZip(ImageReader& reader)
{
    std::array<uint8_t, 4> head{};
    return reader.ReadAt(0, head) && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

ZipSource::ZipSource() : nameBuffer(65536) {}

ZipSource::~ZipSource() { CloseArchive(); }

void ZipSource::CloseArchive()
{
    if (archive == nullptr)
        return;
    if (memberOpen)
        unzCloseCurrentFile(archive);
    memberOpen = false;
    unzClose(archive);
    archive = nullptr;
}

bool ZipSource::List(ImageReader& reader, MemberList& list)
{
    CloseArchive();
    stream.reader = &reader;
    archive = OpenZipThrough(stream);
    if (archive == nullptr)
        return false;
    std::string utf8;
    for (int status = unzGoToFirstFile(archive); status != UNZ_END_OF_LIST_OF_FILE; status = unzGoToNextFile(archive)) {
        unz_file_info64 info{};
        if (status != UNZ_OK ||
            unzGetCurrentFileInfo64(archive, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        const std::string_view stored(nameBuffer.data(), std::min<size_t>(info.size_filename, nameBuffer.size() - 1));
        bool inFolder = false;
        const std::string_view top = TopLevel(stored, inFolder);
        // A name starting with a separator, or with "." or "..", names nothing at the
        // top level.
        if (top.empty() || top == "." || top == "..")
            continue;
        if ((info.flag & kFlagUtf8) != 0)
            utf8.assign(top);
        else
            DefaultCodePage().ToUtf8({reinterpret_cast<const uint8_t*>(top.data()), top.size()}, utf8);
        const DirTime time = static_cast<DirTime>(info.dosDate & 0xFFFF);
        const DirDate date = static_cast<DirDate>(info.dosDate >> 16);
        const uint8_t attribute = MadeOnDos(info.version) ? static_cast<uint8_t>(info.external_fa & 0xFF) : kAttrArchive;
        if (inFolder) {
            if (!list.AddFolder(utf8, date, time, attribute))
                return false;
            continue;
        }
        unz64_file_pos place{};
        if (unzGetFilePos64(archive, &place) != UNZ_OK)
            return false;
        Member m;
        // A file's entry is never a directory or a label, whatever its bits say.
        m.attribute = static_cast<uint8_t>(attribute & ~(kAttrDirectory | kAttrVolume));
        m.date = date;
        m.time = time;
        m.size = info.uncompressed_size;
        m.locator = place.pos_in_zip_directory;
        m.extra = place.num_of_file;
        if (!list.AddFile(utf8, m))
            return false;
    }
    return true;
}

bool ZipSource::Start(const MemberList& list, size_t index)
{
    if (archive == nullptr)
        return false;
    if (memberOpen)
        unzCloseCurrentFile(archive);
    memberOpen = false;
    const unz64_file_pos place{list[index].locator, list[index].extra};
    unz_file_info64 info{};
    if (unzGoToFilePos64(archive, &place) != UNZ_OK ||
        unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    // Only stored and deflated members without encryption are read; any other method is
    // listed like every file, and reading it fails.
    if ((info.flag & kFlagEncrypted) != 0 ||
        (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated))
        return false;
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    memberOpen = true;
    return true;
}

ptrdiff_t ZipSource::Read(std::span<uint8_t> out)
{
    if (!memberOpen)
        return -1;
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(out.size(), 1u << 30));
    const int got = unzReadCurrentFile(archive, out.data(), chunk);
    return got < 0 ? -1 : got;
}

bool ZipSource::Finish()
{
    if (!memberOpen)
        return false;
    memberOpen = false;
    // minizip compares the CRC once the whole member has been read.
    return unzCloseCurrentFile(archive) == UNZ_OK;
}

}  // namespace platform::host
