// The LZH source of lzh_members.h. liblhasa walks the headers through an input stream
// of our own (positioned reads, skips that move only the position); a member is decoded
// by the decoder of its method, fed from its own bytes and no further.
#include "platform/host/drives/members/lzh_members.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/drives/libraries/codec_library.h"
#include "platform/host/names/dir_stamp.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

// liblhasa reads a header whole, a level 1 header's chain of extended headers included,
// into one block that grows with each of them; nothing but the archive's end stops the
// chain. Every byte the walk reads is a header's (it skips the members' data), so it
// bounds each header: 64 KiB of extended headers past the largest base header. A chain
// longer than that is a disk that cannot be read, said so.
constexpr uint64_t kMaxHeaderBytes = 64 * 1024 + 512;
constexpr std::string_view kHeaderTooLong = "an LZH header's extended headers exceed 64 KiB";

// The header walk's stream: a position in the archive, and the bytes read of the header
// being read. liblhasa asks for a header in two reads (its first bytes, then the rest),
// and the members between headers are skipped: the reads are served from a window of
// the archive read ahead, so that the headers of small members cost one read for many.
struct Walk {
    static constexpr size_t kWindowBytes = 16 * 1024;
    ImageReader* reader = nullptr;
    uint64_t position = 0;
    uint64_t headerBytes = 0;
    bool tooLong = false;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    std::array<uint8_t, kWindowBytes> window;
};

// The `n` bytes at the walk's position into `out`, through the window.
bool ReadThroughWindow(Walk& w, uint8_t* out, size_t n)
{
    if (n > w.window.size())
        return w.reader->ReadAt(w.position, {out, n});
    if (w.position < w.windowStart || w.position + n > w.windowStart + w.windowLength) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(w.window.size(), w.reader->Size() - w.position));
        if (length < n || !w.reader->ReadAt(w.position, std::span(w.window).first(length))) {
            w.windowLength = 0;
            return w.reader->ReadAt(w.position, {out, n});
        }
        w.windowStart = w.position;
        w.windowLength = length;
    }
    std::memcpy(out, w.window.data() + (w.position - w.windowStart), n);
    return true;
}

int ReadWalk(void* handle, void* buffer, size_t length)
{
    auto* w = static_cast<Walk*>(handle);
    const uint64_t total = w->reader->Size();
    if (w->position >= total)
        return 0;
    if (w->headerBytes + length > kMaxHeaderBytes) {
        w->tooLong = true;
        return -1;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>({length, total - w->position, 1u << 20}));
    w->headerBytes += n;
    if (!ReadThroughWindow(*w, static_cast<uint8_t*>(buffer), n))
        return -1;
    w->position += n;
    return static_cast<int>(n);
}

int SkipWalk(void* handle, size_t bytes)
{
    auto* w = static_cast<Walk*>(handle);
    if (bytes > w->reader->Size() - std::min(w->position, w->reader->Size()))
        return 0;
    w->position += bytes;
    return 1;
}

void CloseWalk(void*) {}

size_t ReadPacked(void* buffer, size_t length, void* data)
{
    auto* p = static_cast<LzhSource::Packed*>(data);
    if (p->position >= p->end)
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, p->end - p->position));
    if (!p->reader->ReadAt(p->position, {static_cast<uint8_t*>(buffer), n}))
        return 0;
    p->position += n;
    return n;
}

// The DOS attribute of an extended header 40h, when the header holds one. Level 1 and 2
// headers chain extended headers, each led by its size; the walk ends at a size of 0,
// at one that does not fit or after as many as a header can hold.
int ExtendedAttribute(const LHAFileHeader& h)
{
    const uint8_t* raw = h.raw_data;
    const size_t length = h.raw_data_len;
    size_t at = 0;
    if (h.header_level == 1) {
        if (length < 22)
            return -1;
        at = 22 + size_t{raw[21]} + 3;
    } else if (h.header_level == 2) {
        at = 24;
    } else {
        return -1;
    }
    if (at + 2 > length)
        return -1;
    size_t size = Get16(raw + at);
    at += 2;
    for (int guard = 0; size != 0 && guard < 1024; ++guard) {
        if (size < 3 || at + size > length)
            return -1;
        if (raw[at] == 0x40 && size >= 5)
            return raw[at + 1];
        size_t next = Get16(raw + at + size - 2);
        at += size;
        size = next;
    }
    return -1;
}

uint8_t StoredAttribute(const LHAFileHeader& h)
{
    const int extended = ExtendedAttribute(h);
    if (extended >= 0)
        return static_cast<uint8_t>(extended);
    // Levels 0 and 1 keep the attribute in the base header; level 2 holds none there.
    if (h.header_level <= 1 && h.raw_data_len > 19)
        return h.raw_data[19];
    return kAttrArchive;
}

DirStamp StampOf(const LHAFileHeader& h)
{
    if (h.header_level <= 1 && h.raw_data_len > 18)
        return {Get16(h.raw_data + 17), Get16(h.raw_data + 15)};
    return StampFromHostTime(static_cast<time_t>(h.timestamp));
}

// The first part of a stored path ("sub/" or "sub/deeper/"), or empty.
std::string_view TopFolder(const char* path)
{
    if (path == nullptr)
        return {};
    std::string_view p(path);
    for (;;) {
        while (!p.empty() && p.front() == '/')
            p.remove_prefix(1);
        const std::string_view top = p.substr(0, p.find('/'));
        if (top != "." && top != "..")
            return top;
        p.remove_prefix(top.size());
    }
}

// The library's table, once List has loaded it: decoders and readers exist only then.
const LhasaLibrary& Lhasa() { return *LoadLhasa(); }

}  // namespace

bool LooksLikeLzh(ImageReader& reader)
{
    std::array<uint8_t, 22> head{};
    if (!reader.ReadAt(0, head))
        return false;
    return head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') && head[6] == '-' && head[20] <= 2 &&
           (head[20] == 2 || head[0] >= 21);
}

namespace {

// How far into a program the search for its archive goes.
constexpr size_t kProgramSearchBytes = 64 * 1024;

// The CRC-16 of a level 2 header's own CRC field (polynomial A001h), taken over the
// whole header with that field zeroed.
uint16_t HeaderCrc(std::span<const uint8_t> header, size_t fieldAt)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < header.size(); ++i) {
        crc ^= (i == fieldAt || i == fieldAt + 1) ? 0 : header[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// A level 2 header: its extended headers, each led by the size of the next, must end
// within it, and the common one (type 00h) must hold the header's CRC.
bool SoundLevel2(std::span<const uint8_t> h)
{
    size_t at = 24;
    for (int guard = 0; guard < 256 && at + 2 <= h.size(); ++guard) {
        const size_t size = Get16(&h[at]);
        if (size == 0)
            return false;
        at += 2;
        if (size < 3 || at + size > h.size())
            return false;
        if (h[at] == 0x00 && size >= 5)
            return Get16(&h[at + 1]) == HeaderCrc(h, at + 1);
        at += size - 2;
    }
    return false;
}

// A sound header begins at `h[0]`: the method's mark, the level and the checksum or CRC.
bool SoundHeaderAt(std::span<const uint8_t> h)
{
    if (h.size() < 24 || h[2] != '-' || h[3] != 'l' || (h[4] != 'h' && h[4] != 'z') || h[6] != '-' || h[20] > 2)
        return false;
    if (h[20] == 2) {
        const size_t total = Get16(&h[0]);
        return total >= 26 && total <= h.size() && SoundLevel2(h.first(total));
    }
    const size_t size = h[0];
    if (size < 22 || size + 2 > h.size())
        return false;
    uint8_t sum = 0;
    for (size_t i = 2; i < size + 2; ++i)
        sum = static_cast<uint8_t>(sum + h[i]);
    return sum == h[1];
}

}  // namespace

std::optional<uint64_t> FindLzhInProgram(ImageReader& reader)
{
    // The search's room, and a header's most (level 2 states its size in a word) past it.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(reader.Size(), kProgramSearchBytes + 0x10000));
    std::vector<uint8_t> bytes(length);
    if (length < 24 || !reader.ReadAt(0, bytes))
        return std::nullopt;
    const std::span<const uint8_t> all(bytes);
    for (size_t at = 0; at < std::min(length, kProgramSearchBytes) && at + 24 <= length; ++at)
        if (bytes[at + 2] == '-' && SoundHeaderAt(all.subspan(at)))
            return at;
    return std::nullopt;
}

void LzhSource::EndMember() { decoder.Reset(); }

bool LzhSource::List(ImageReader& archiveReader, MemberList& list)
{
    EndMember();
    if (LoadLhasa() == nullptr) {
        failure = CodecLibraryFailure();
        return false;
    }
    failure.clear();
    reader = &archiveReader;
    stored.clear();
    static const LHAInputStreamType walkType{ReadWalk, SkipWalk, CloseWalk};
    Walk walk;
    walk.reader = reader;
    walk.position = start;
    // The reader is freed before the stream it reads.
    const LhasaStreamHandle input(Lhasa().inputStreamNew(&walkType, &walk));
    if (!input)
        return false;
    const LhasaReaderHandle headers(Lhasa().readerNew(input.Get()));
    if (!headers)
        return false;
    // Headers in the archive's order, folders where they come.
    Lhasa().readerSetDirPolicy(headers.Get(), LHA_READER_DIR_PLAIN);
    std::string utf8;
    std::string below;
    bool ok = true;
    for (LHAFileHeader* h; ok && (h = Lhasa().readerNextFile(headers.Get())) != nullptr; walk.headerBytes = 0) {
        if (signals::SignalWaiting())
            return false;  // a held signal ends the listing; its drive keeps nothing of it
        const DirStamp stamp = StampOf(*h);
        const uint8_t attribute = StoredAttribute(*h);
        const bool directory = std::strcmp(h->compress_method, LHA_COMPRESS_TYPE_DIR) == 0;
        if (directory && h->symlink_target != nullptr)
            continue;  // a link: no file of DOS's
        // Below the top level, the header's folder seen from the folder listed.
        std::string_view folder;
        if (InFolder()) {
            below.assign(h->path != nullptr ? h->path : "");
            const auto rest = BelowFolder(below, codePage);
            if (!rest)
                continue;
            folder = TopFolder(rest->data());
        } else {
            folder = TopFolder(h->path);
        }
        // A directory entry (-lhd-) or one whose DOS attribute has 10h is a folder, as a
        // path inside one is.
        if (folder.empty() && h->filename != nullptr && (directory || (attribute & kAttrDirectory) != 0))
            folder = TopFolder(h->filename);
        if (!folder.empty() || h->filename == nullptr) {
            if (folder.empty())
                continue;
            codePage->ToUtf8({reinterpret_cast<const uint8_t*>(folder.data()), folder.size()}, utf8);
            ok = list.AddFolder(utf8, stamp.date, stamp.time, attribute);
            continue;
        }
        const std::string_view name(h->filename);
        codePage->ToUtf8({reinterpret_cast<const uint8_t*>(name.data()), name.size()}, utf8);
        Stored s;
        s.dataOffset = walk.position;
        s.packedLength = h->compressed_length;
        s.crc = h->crc;
        std::memcpy(s.method, h->compress_method, sizeof s.method);
        s.method[5] = '\0';
        Member m;
        // 08h makes the entry a volume label, of no size, as on a FAT disk.
        m.attribute = attribute;
        m.date = stamp.date;
        m.time = stamp.time;
        m.size = (attribute & kAttrVolume) != 0 ? 0 : h->length;
        m.locator = stored.size();
        stored.push_back(s);
        ok = list.AddFile(utf8, m);
    }
    if (walk.tooLong) {
        failure = kHeaderTooLong;
        return false;
    }
    if (!ok)
        failure = kListFull;
    return ok;
}

MemberFacts LzhSource::StoredFacts(const MemberList& list, size_t index)
{
    if (index >= list.Size() || list[index].locator >= stored.size())
        return {};
    const Stored& s = stored[list[index].locator];
    return {std::string(s.method, strnlen(s.method, sizeof s.method)), 0, false};
}

bool LzhSource::Start(const MemberList& list, size_t index)
{
    EndMember();
    if (reader == nullptr || list[index].locator >= stored.size())
        return false;
    Stored& s = stored[list[index].locator];
    LHADecoderType* type = Lhasa().decoderForName(s.method);
    if (type == nullptr)
        return false;
    packed = Packed{reader, s.dataOffset, s.dataOffset + s.packedLength};
    decoder.Reset(Lhasa().decoderNew(type, ReadPacked, &packed, list[index].size));
    expectedCrc = s.crc;
    return static_cast<bool>(decoder);
}

ptrdiff_t LzhSource::Read(std::span<uint8_t> out)
{
    if (!decoder)
        return -1;
    return static_cast<ptrdiff_t>(Lhasa().decoderRead(decoder.Get(), out.data(), out.size()));
}

bool LzhSource::Finish()
{
    if (!decoder)
        return false;
    const bool match = Lhasa().decoderGetCrc(decoder.Get()) == expectedCrc;
    EndMember();
    return match;
}

}  // namespace platform::host
