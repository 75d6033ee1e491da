// The zip reader of zip_reader.h: minizip, which reads through file functions of our
// own (positioned reads of the ImageReader, so the archive is never read whole), for
// opening the archive and finding a member again, and a parse of our own of the central
// directory and of the local headers for the walk, the look at a member's first bytes
// and the reading of its data through zlib (why: see zip_reader.h).
#include "platform/host/drives/archives/zip_reader.h"


#include <algorithm>
#include <cstring>

#include "platform/host/drives/libraries/codec_library.h"
#include "platform/services.h"

namespace platform::host {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEntryBytes = 46;
constexpr size_t kLocalBytes = 30;
// The end record is looked for in the file's last 65,535 bytes, as minizip looks.
constexpr uint64_t kEndSearchBytes = 0xFFFF;
// A count of 65,535 entries in the end record may stand for more (written by a zip
// that overflowed the field): the walk then goes on to the central directory's end.
constexpr uint64_t kOverflowedCount = 0xFFFF;

uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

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

// The libraries' tables, once Attach has loaded them: every call below is on an open
// handle, which only a loaded minizip (and the zlib beneath it) gives.
const MinizipLibrary& Minizip() { return *LoadMinizip(); }
const ZlibLibrary& Zlib() { return *LoadZlib(); }

}  // namespace

ZipReader::ZipReader(size_t nameRoom) : names(nameRoom + 1) {}

ZipReader::~ZipReader() { Close(); }

void ZipReader::Close()
{
    memberOpen = false;
    handle.Reset();
    empty = false;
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
    if (LoadMinizip() == nullptr)
        return false;
    // The end records first: their search reads the file's tail into a window once, and
    // minizip's own search, which steps back from the end 1 KiB a read, is served from
    // it (each of its reads would otherwise fill a window from there to the file's end).
    const bool found = FindDirectory();
    handle.Reset(Minizip().open2_64("", &functions));
    current = Place{};
    if (!handle) {
        // minizip takes an end record at the file's first byte for none at all, so it
        // opens no archive of no entries: one that holds only its end record is empty.
        empty = found && directory.count == 0 && directory.end == 0;
        return empty;
    }
    if (!found) {
        // minizip found an end record where this reader's search found none (which its
        // search, made as minizip makes it, never does): nothing to walk.
        handle.Reset();
    }
    return static_cast<bool>(handle);
}

bool ZipReader::ReadAt(uint64_t position, std::span<uint8_t> out)
{
    stream.position = position;
    return ReadStream(nullptr, &stream, out.data(), static_cast<uLong>(out.size())) == out.size();
}

// The end record found and read as minizip finds and reads it: the zip64 end locator,
// then the end record, each the last of its signature in the file's last 65,535 bytes
// (one found at the file's first byte counts as none); the zip64 record where the
// locator names one on the only disk, else the end record; one disk only; the central
// directory ending at most where the record lies, and whatever lies between the two
// taken as bytes before the archive.
bool ZipReader::FindDirectory()
{
    const uint64_t size = stream.reader->Size();
    const size_t back = static_cast<size_t>(std::min(kEndSearchBytes, size));
    const uint64_t start = size - back;
    // The file's tail read into a window at once: the records are read from there.
    stream.windowLength = {};
    if (back < 4 || !stream.reader->ReadAt(start, {stream.window.data(), back}))
        return false;
    stream.windowStart[0] = start;
    stream.windowLength[0] = back;
    stream.lastUsed = 0;
    const uint8_t* tail = stream.window.data();
    constexpr uint64_t kNone = UINT64_MAX;
    const auto lastOf = [&](uint32_t signature) -> uint64_t {
        for (size_t i = back - 3; i-- > 0;)
            if (Get32(tail + i) == signature)
                return start + i;
        return kNone;
    };
    uint64_t recordAt = 0;
    uint64_t directorySize = 0;
    if (const uint64_t locatorAt = lastOf(kZip64LocatorSignature); locatorAt != kNone && locatorAt != 0) {
        std::array<uint8_t, 20> locator{};
        std::array<uint8_t, 4> signature{};
        if (ReadAt(locatorAt, locator) && Get32(&locator[4]) == 0 && Get32(&locator[16]) == 1 &&
            ReadAt(Get64(&locator[8]), signature) && Get32(signature.data()) == kZip64EndSignature)
            recordAt = Get64(&locator[8]);
    }
    if (recordAt != 0) {
        // A zip64 end record.
        std::array<uint8_t, 56> record{};
        if (!ReadAt(recordAt, record) || Get32(&record[16]) != 0 || Get32(&record[20]) != 0 ||
            Get64(&record[24]) != Get64(&record[32]))
            return false;
        directory.count = Get64(&record[24]);
        directorySize = Get64(&record[40]);
        directory.offset = Get64(&record[48]);
    } else {
        recordAt = lastOf(kEndSignature);
        std::array<uint8_t, 22> record{};
        if (recordAt == kNone || !ReadAt(recordAt, record) || Get16(&record[4]) != 0 || Get16(&record[6]) != 0 ||
            Get16(&record[8]) != Get16(&record[10]))
            return false;
        directory.count = Get16(&record[8]);
        directorySize = Get32(&record[12]);
        directory.offset = Get32(&record[16]);
    }
    if (directory.offset > UINT64_MAX - directorySize || recordAt < directory.offset + directorySize)
        return false;
    directory.before = recordAt - (directory.offset + directorySize);
    directory.end = recordAt;
    return true;
}

// The entry at this directory place, read as minizip reads it: its signature, its
// fields, its name cut to the name room, and in its extra field the zip64 block's
// 64-bit sizes and local header offset in place of the 32-bit fields that hold
// FFFFFFFFh, in that order. An entry that does not lie whole within the central
// directory is damage.
ZipStep ZipReader::ReadEntry(uint64_t position, uint64_t number, ZipEntry& entry)
{
    current.valid = false;
    std::array<uint8_t, kEntryBytes> fixed{};
    if (position > directory.end - directory.before)
        return ZipStep::Damaged;
    const uint64_t at = directory.before + position;
    if (directory.end - at < kEntryBytes || !ReadAt(at, fixed) || Get32(fixed.data()) != kEntrySignature)
        return ZipStep::Damaged;
    const uint32_t nameLength = Get16(&fixed[28]);
    const uint32_t extraLength = Get16(&fixed[30]);
    const uint32_t commentLength = Get16(&fixed[32]);
    const uint64_t length = kEntryBytes + nameLength + extraLength + commentLength;
    if (directory.end - at < length)
        return ZipStep::Damaged;
    const size_t room = names.size() - 1;
    const size_t kept = std::min<size_t>(nameLength, room);
    if (!ReadAt(at + kEntryBytes, {reinterpret_cast<uint8_t*>(names.data()), kept}))
        return ZipStep::Damaged;
    names[kept] = '\0';
    uint64_t compressedSize = Get32(&fixed[20]);
    uint64_t size = Get32(&fixed[24]);
    uint64_t localHeader = Get32(&fixed[42]);
    const uint64_t extraAt = at + kEntryBytes + nameLength;
    for (uint32_t p = 0; extraLength - p >= 4;) {
        std::array<uint8_t, 4> head{};
        if (!ReadAt(extraAt + p, head))
            return ZipStep::Damaged;
        const uint32_t id = Get16(&head[0]);
        const uint32_t blockLength = Get16(&head[2]);
        p += 4;
        if (blockLength > extraLength - p)
            break;
        if (id == 0x0001) {
            uint32_t q = p;
            const auto wide = [&](uint64_t& field) {
                if (field != 0xFFFFFFFF)
                    return true;
                std::array<uint8_t, 8> value{};
                if (p + blockLength - q < 8 || !ReadAt(extraAt + q, value))
                    return false;
                field = Get64(value.data());
                q += 8;
                return true;
            };
            if (!wide(size) || !wide(compressedSize) || !wide(localHeader))
                return ZipStep::Damaged;
        }
        p += blockLength;
    }
    entry.name = std::string_view(names.data(), kept);
    entry.flag = Get16(&fixed[8]);
    entry.method = Get16(&fixed[10]);
    entry.dosDateTime = Get32(&fixed[12]);
    entry.versionMadeBy = Get16(&fixed[4]);
    entry.externalAttributes = Get32(&fixed[38]);
    entry.size = size;
    entry.crc = Get32(&fixed[16]);
    entry.directoryPosition = position;
    entry.number = number;
    current = Place{true, position, number, length, localHeader, compressedSize, entry.method, size, Get32(&fixed[16]),
                    entry.flag};
    return ZipStep::Entry;
}

ZipStep ZipReader::First(ZipEntry& entry)
{
    if (empty)
        return ZipStep::End;
    if (!handle)
        return ZipStep::Damaged;
    // An archive of no entries is empty, whatever lies where its directory would start.
    if (directory.count == 0) {
        current = Place{};
        return ZipStep::End;
    }
    return ReadEntry(directory.offset, 0, entry);
}

ZipStep ZipReader::Next(ZipEntry& entry)
{
    if (empty)
        return ZipStep::End;
    if (!handle)
        return ZipStep::Damaged;
    // After damage, or past the stated count, the walk has ended.
    if (!current.valid)
        return ZipStep::End;
    const uint64_t next = current.position + current.length;
    if (directory.count == kOverflowedCount ? directory.before + next >= directory.end
                                            : current.number + 1 >= directory.count) {
        current = Place{};
        return ZipStep::End;
    }
    return ReadEntry(next, current.number + 1, entry);
}

bool ZipReader::GoTo(uint64_t directoryPosition, uint64_t number, ZipEntry& entry)
{
    if (!handle)
        return false;
    unz64_file_pos place{directoryPosition, number};
    if (Minizip().goToFilePos64(handle.Get(), &place) != UNZ_OK)
        return false;
    // The fields as the walk gives them (minizip leaves a zip64 entry's sizes in the
    // 32-bit fields); the walk and ReadHead go on from here.
    return ReadEntry(directoryPosition, number, entry) == ZipStep::Entry;
}

bool ZipReader::EntryAt(uint64_t directoryPosition, uint64_t number, ZipEntry& entry)
{
    if (!handle)
        return false;
    const Place kept = current;
    const bool found = ReadEntry(directoryPosition, number, entry) == ZipStep::Entry;
    current = kept;
    return found;
}

// Where the current entry's raw data starts (behind its local header, its name and its
// extra field) and how much of its stated compressed size the file holds; false when the
// local header cannot be read.
bool ZipReader::DataStart(uint64_t& from, uint64_t& available, bool& cut)
{
    std::array<uint8_t, kLocalBytes> local{};
    if (!current.valid || current.localHeader > UINT64_MAX - directory.before - kLocalBytes)
        return false;
    const uint64_t at = directory.before + current.localHeader;
    if (!ReadAt(at, local) || Get32(local.data()) != kLocalSignature)
        return false;
    from = at + kLocalBytes + Get16(&local[26]) + Get16(&local[28]);
    const uint64_t fileSize = stream.reader->Size();
    if (from > fileSize)
        return false;
    // Never past the stated compressed size nor the file's end.
    available = std::min(current.compressedSize, fileSize - from);
    cut = available < current.compressedSize;
    return true;
}

// The one inflater, made at its first use and reset for each member after.
bool ZipReader::StartInflater()
{
    if (inflater == nullptr)
        inflater = std::make_unique<ZlibInflater>();
    return inflater->Start(-MAX_WBITS);
}

bool ZipReader::StartMember()
{
    memberOpen = false;
    if (!handle || !current.valid ||
        (current.method != 0 && current.method != Z_DEFLATED && !ZipMethodDecoded(current.method)))
        return false;
    reading = MemberRead{};
    if (!DataStart(reading.at, reading.left, reading.cut))
        return false;
    if (current.method == Z_DEFLATED) {
        if (!StartInflater())
            return false;
        inflater->Stream().avail_in = 0;
    } else if (current.method != 0) {
        if (decoder == nullptr || decoderMethod != current.method) {
            decoder = MakeZipMethodDecoder(current.method);
            decoderMethod = current.method;
        }
        if (decoder == nullptr || !decoder->Start(*this, current.flag, current.size))
            return false;
    }
    member = current;
    memberInput.resize(16 * 1024);
    memberOpen = true;
    return true;
}

ptrdiff_t ZipReader::Pull(std::span<uint8_t> into)
{
    const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), reading.left));
    if (n == 0)
        return reading.cut ? kDataDamaged : 0;
    if (!ReadAt(reading.at, into.first(n)))
        return kReadFailed;
    reading.at += n;
    reading.left -= n;
    return static_cast<ptrdiff_t>(n);
}

ptrdiff_t ZipReader::ReadStored(std::span<uint8_t> out)
{
    const ptrdiff_t got = Pull(out);
    if (got == 0 || got == kDataDamaged)
        reading.ended = true;
    return got;
}

// Inflates into `out` until it is full or the deflate stream ends, fed from the raw
// data a block at a time; data that runs out before the stream's end is damage.
ptrdiff_t ZipReader::ReadDeflated(std::span<uint8_t> out)
{
    if (reading.ended)
        return 0;
    z_stream& z = inflater->Stream();
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            if (reading.left == 0)
                return kDataDamaged;
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(memberInput.size(), reading.left));
            if (!ReadAt(reading.at, std::span(memberInput).first(chunk)))
                return kReadFailed;
            reading.at += chunk;
            reading.left -= chunk;
            z.next_in = memberInput.data();
            z.avail_in = static_cast<uInt>(chunk);
        }
        const int rc = Zlib().inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            reading.ended = true;
            break;
        }
        if (rc == Z_DATA_ERROR)
            return kDataDamaged;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return kReadFailed;
    }
    return static_cast<ptrdiff_t>(out.size() - z.avail_out);
}

ptrdiff_t ZipReader::ReadMember(std::span<uint8_t> out)
{
    if (!memberOpen)
        return kReadFailed;
    out = out.first(std::min<size_t>(out.size(), 1u << 30));
    ptrdiff_t got = 0;
    if (member.method == 0) {
        got = ReadStored(out);
    } else if (member.method == Z_DEFLATED) {
        got = ReadDeflated(out);
    } else if (!reading.ended) {
        got = decoder->Decode(out);
        reading.ended = got == 0;
    }
    if (got > 0) {
        reading.crc = static_cast<uint32_t>(Zlib().crc32(reading.crc, out.data(), static_cast<uInt>(got)));
        reading.produced += static_cast<uint64_t>(got);
    }
    return got;
}

ZipEnd ZipReader::EndMember()
{
    if (!memberOpen)
        return ZipEnd::Failed;
    // Read no further than the stated size: nothing can be compared.
    if (!reading.ended && reading.produced < member.size) {
        memberOpen = false;
        return ZipEnd::Ok;
    }
    // At the stated size the data must end there: one byte more is a member that holds
    // more than it states.
    std::array<uint8_t, 1> extra{};
    const ptrdiff_t more = reading.ended ? 0 : ReadMember(extra);
    memberOpen = false;
    if (more < 0)
        return ZipEnd::Failed;
    if (more > 0 || reading.produced > member.size)
        return ZipEnd::RunsPast;
    if (reading.produced < member.size)
        return ZipEnd::EndsEarly;
    return reading.crc == member.crc ? ZipEnd::Ok : ZipEnd::CrcMismatch;
}

ptrdiff_t ZipReader::ReadHead(std::span<uint8_t> out)
{
    memberOpen = false;
    if (!handle)
        return -1;
    uint64_t from = 0;
    uint64_t available = 0;
    bool cut = false;
    if (!DataStart(from, available, cut))
        return -1;
    const size_t room = std::min<size_t>(out.size(), 1u << 30);
    if (current.method == 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(room, current.compressedSize));
        if (want > available || !ReadAt(from, out.first(want)))
            return -1;
        return static_cast<ptrdiff_t>(want);
    }
    if (current.method == Z_DEFLATED)
        return InflateHead(out.first(room), from, available, cut);
    // Another method's first bytes through its decoder, as a member's read starts.
    if (!StartMember())
        return -1;
    size_t got = 0;
    while (got < room) {
        const ptrdiff_t n = ReadMember(out.subspan(got, room - got));
        if (n < 0) {
            memberOpen = false;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    memberOpen = false;
    return static_cast<ptrdiff_t>(got);
}

// Inflates the raw deflated data of `available` bytes at `from` into `out` until it is
// full or the data ends; -1 when the data is damaged, or is wanted past `available`
// where the stated data was `cut` by the file's end.
ptrdiff_t ZipReader::InflateHead(std::span<uint8_t> out, uint64_t from, uint64_t available, bool cut)
{
    if (!StartInflater())
        return -1;
    z_stream& z = inflater->Stream();
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const uInt wanted = z.avail_out;
    uint64_t fed = 0;
    while (z.avail_out > 0) {
        if (fed == available) {
            if (cut)
                return -1;
            break;
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(rawData.size(), available - fed));
        if (!ReadAt(from + fed, std::span(rawData).first(chunk)))
            return -1;
        fed += chunk;
        z.next_in = rawData.data();
        z.avail_in = static_cast<uInt>(chunk);
        const int rc = Zlib().inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return -1;
    }
    return static_cast<ptrdiff_t>(wanted - z.avail_out);
}

bool CarriesZip(ImageReader& file)
{
    const uint64_t size = file.Size();
    const size_t back = static_cast<size_t>(std::min(kEndSearchBytes, size));
    std::vector<uint8_t> tail(back);
    if (back < 22 || !file.ReadAt(size - back, tail))
        return false;
    size_t i = back - 22 + 1;
    while (i-- > 0 && Get32(&tail[i]) != kEndSignature) {
    }
    if (i == SIZE_MAX)
        return false;
    const uint8_t* record = &tail[i];
    const uint64_t recordAt = size - back + i;
    const uint32_t directorySize = Get32(record + 12);
    const uint32_t offset = Get32(record + 16);
    if (Get16(record + 4) != 0 || Get16(record + 6) != 0 || Get16(record + 8) != Get16(record + 10) ||
        Get16(record + 10) == 0 || recordAt < uint64_t{directorySize} + offset)
        return false;
    // Where the archive proper begins: the record's place less the directory and the
    // offset it states.
    const uint64_t before = recordAt - directorySize - offset;
    std::array<uint8_t, kEntryBytes> entry{};
    std::array<uint8_t, 4> local{};
    return directorySize >= kEntryBytes && file.ReadAt(recordAt - directorySize, entry) &&
           Get32(entry.data()) == kEntrySignature && before + Get32(&entry[42]) <= size - local.size() &&
           file.ReadAt(before + Get32(&entry[42]), local) && Get32(local.data()) == kLocalSignature;
}

}  // namespace platform::host
