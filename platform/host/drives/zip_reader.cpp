// The zip reader of zip_reader.h over minizip, which reads through file functions of
// our own: positioned reads of the ImageReader, so the archive is never read whole.
#include "platform/host/drives/zip_reader.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>

namespace platform::host {
namespace {

voidpf OpenStream(voidpf opaque, const void*, int) { return opaque; }

uLong ReadStream(voidpf, voidpf handle, void* buffer, uLong size)
{
    auto* s = static_cast<ZipReader::Stream*>(handle);
    auto* out = static_cast<uint8_t*>(buffer);
    constexpr size_t kWindow = ZipReader::Stream::kWindowBytes;
    // Most calls are a header field of a few bytes within the window used last.
    if (const size_t last = s->lastUsed; s->position >= s->windowStart[last] &&
                                         s->position - s->windowStart[last] < s->windowLength[last] &&
                                         size <= s->windowLength[last] - (s->position - s->windowStart[last])) {
        std::memcpy(out, s->window.data() + last * kWindow + (s->position - s->windowStart[last]), size);
        s->position += size;
        return size;
    }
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

ZPOS64_T TellStream(voidpf, voidpf handle) { return static_cast<ZipReader::Stream*>(handle)->position; }

long SeekStream(voidpf, voidpf handle, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<ZipReader::Stream*>(handle);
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

}  // namespace

struct ZipReader::Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
};

ZipReader::ZipReader(size_t nameRoom) : names(nameRoom + 1) {}

ZipReader::~ZipReader() { Close(); }

void ZipReader::Close()
{
    if (handle != nullptr) {
        if (memberOpen)
            unzCloseCurrentFile(handle);
        unzClose(handle);
    }
    memberOpen = false;
    handle = nullptr;
    file.Close();
}

bool ZipReader::Open(ImageReader& reader)
{
    Close();
    return Attach(reader);
}

bool ZipReader::Open(const std::string& path)
{
    Close();
    return file.Open(path.c_str()) && Attach(file);
}

bool ZipReader::Attach(ImageReader& reader)
{
    stream.reader = &reader;
    stream.position = 0;
    stream.windowStart = {};
    stream.windowLength = {};
    stream.lastUsed = 0;
    stream.window.resize(2 * Stream::kWindowBytes);
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = ErrorStream;
    functions.opaque = &stream;
    handle = unzOpen2_64("", &functions);
    return handle != nullptr;
}

ZipStep ZipReader::Current(int status, ZipEntry& entry)
{
    if (status == UNZ_END_OF_LIST_OF_FILE)
        return ZipStep::End;
    unz_file_info64 info{};
    const uLong room = static_cast<uLong>(names.size() - 1);
    if (status != UNZ_OK || unzGetCurrentFileInfo64(handle, &info, names.data(), room, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZipStep::Damaged;
    unz64_file_pos place{};
    if (unzGetFilePos64(handle, &place) != UNZ_OK)
        return ZipStep::Damaged;
    entry.name = std::string_view(names.data(), std::min<size_t>(info.size_filename, room));
    entry.flag = static_cast<uint32_t>(info.flag);
    entry.method = static_cast<uint32_t>(info.compression_method);
    entry.dosDateTime = static_cast<uint32_t>(info.dosDate);
    entry.versionMadeBy = static_cast<uint32_t>(info.version);
    entry.externalAttributes = static_cast<uint32_t>(info.external_fa);
    entry.size = info.uncompressed_size;
    entry.directoryPosition = place.pos_in_zip_directory;
    entry.number = place.num_of_file;
    return ZipStep::Entry;
}

ZipStep ZipReader::First(ZipEntry& entry)
{
    if (handle == nullptr)
        return ZipStep::Damaged;
    return Current(unzGoToFirstFile(handle), entry);
}

ZipStep ZipReader::Next(ZipEntry& entry)
{
    if (handle == nullptr)
        return ZipStep::Damaged;
    return Current(unzGoToNextFile(handle), entry);
}

bool ZipReader::GoTo(uint64_t directoryPosition, uint64_t number, ZipEntry& entry)
{
    if (handle == nullptr)
        return false;
    unz64_file_pos place{directoryPosition, number};
    return unzGoToFilePos64(handle, &place) == UNZ_OK && Current(UNZ_OK, entry) == ZipStep::Entry;
}

bool ZipReader::StartMember()
{
    if (handle == nullptr)
        return false;
    if (memberOpen)
        unzCloseCurrentFile(handle);
    memberOpen = unzOpenCurrentFile(handle) == UNZ_OK;
    return memberOpen;
}

ptrdiff_t ZipReader::ReadMember(std::span<uint8_t> out)
{
    if (!memberOpen)
        return kReadFailed;
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(out.size(), 1u << 30));
    const int got = unzReadCurrentFile(handle, out.data(), chunk);
    if (got >= 0)
        return got;
    return got == Z_DATA_ERROR ? kDataDamaged : kReadFailed;
}

ZipEnd ZipReader::EndMember()
{
    if (!memberOpen)
        return ZipEnd::Failed;
    memberOpen = false;
    // minizip compares the CRC once the whole member has been read.
    const int rc = unzCloseCurrentFile(handle);
    return rc == UNZ_OK ? ZipEnd::Ok : rc == UNZ_CRCERROR ? ZipEnd::CrcMismatch : ZipEnd::Failed;
}

ptrdiff_t ZipReader::ReadHead(std::span<uint8_t> out)
{
    if (handle == nullptr)
        return -1;
    if (memberOpen)
        unzCloseCurrentFile(handle);
    memberOpen = false;
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(handle, &method, &level, 1) != UNZ_OK)
        return -1;
    ptrdiff_t got = -1;
    if (method == 0) {
        const int read = unzReadCurrentFile(handle, out.data(), static_cast<unsigned>(std::min<size_t>(out.size(), 1u << 30)));
        got = read >= 0 ? read : -1;
    } else if (method == Z_DEFLATED) {
        got = InflateHead(out);
    }
    unzCloseCurrentFile(handle);
    return got;
}

ptrdiff_t ZipReader::InflateHead(std::span<uint8_t> out)
{
    if (inflater == nullptr)
        inflater = std::make_unique<Inflater>();
    z_stream& z = inflater->stream;
    if (!inflater->ready) {
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return -1;
        inflater->ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return -1;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), 1u << 30));
    const uInt wanted = z.avail_out;
    while (z.avail_out > 0) {
        const int read = unzReadCurrentFile(handle, rawData.data(), static_cast<unsigned>(rawData.size()));
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        z.next_in = rawData.data();
        z.avail_in = static_cast<uInt>(read);
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return -1;
    }
    return static_cast<ptrdiff_t>(wanted - z.avail_out);
}

}  // namespace platform::host
