// The CD-ROM reader of cd_volume.h. Every read is one positioned read of the sectors
// asked for; a root directory is read sector by sector, never by the size it claims.
#include "platform/host/drives/members/cd_volume.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/names/code_page.h"

namespace platform::host {
namespace {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kDescriptorSector = 16;
// Descriptors after the primary one (Joliet's among them) are never needed; a set
// without a terminator ends the search here.
constexpr uint32_t kMaxDescriptors = 64;

constexpr uint8_t kFlagExistence = 0x01;  // "hidden" as DOS showed it
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMultiExtent = 0x80;

bool IsSync(const uint8_t* p)
{
    static constexpr uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    return std::memcmp(p, kSync, sizeof kSync) == 0;
}

// A volume descriptor's signature: ISO 9660 "CD001" at byte 1, High Sierra "CDROM" at 9.
bool IsDescriptor(const uint8_t* user) { return std::memcmp(user + 1, "CD001", 5) == 0 || std::memcmp(user + 9, "CDROM", 5) == 0; }

DirStamp StampFromRecording(const uint8_t* b)
{
    const int year = 1900 + b[0];
    if (year < 1980)
        return {PackDate(1980, 1, 1), PackTime(0, 0, 0)};
    if (year > 2107)
        return {PackDate(2107, 12, 31), PackTime(23, 59, 58)};
    // Fields out of range are packed as they come, each within its own bits, as a
    // damaged FAT entry would show them.
    const DirDate date = static_cast<DirDate>(((year - 1980) << 9) | ((b[1] & 0x0F) << 5) | (b[2] & 0x1F));
    const DirTime time = static_cast<DirTime>(((b[3] & 0x1F) << 11) | ((b[4] & 0x3F) << 5) | ((b[5] / 2) & 0x1F));
    return {date, time};
}

// The name DOS saw: the version (";1") and a trailing "." dropped.
std::string_view DosName(const uint8_t* name, size_t length)
{
    std::string_view n(reinterpret_cast<const char*>(name), length);
    if (const size_t semicolon = n.find(';'); semicolon != std::string_view::npos)
        n = n.substr(0, semicolon);
    if (!n.empty() && n.back() == '.')
        n.remove_suffix(1);
    return n;
}

}  // namespace

std::optional<CdLayout> FindCdLayout(ImageReader& reader, uint64_t base)
{
    std::array<uint8_t, 32> head{};
    // 2,048-byte sectors.
    if (reader.ReadAt(base + uint64_t{kDescriptorSector} * CdVolume::kSectorBytes, head) && IsDescriptor(head.data()))
        return CdLayout{base, CdVolume::kSectorBytes, 0};
    // Raw sectors: the sync bytes, then the mode; Mode 2 Form 1 after its subheader.
    if (!reader.ReadAt(base + uint64_t{kDescriptorSector} * kRawSectorBytes, head) || !IsSync(head.data()))
        return std::nullopt;
    CdLayout raw{base, kRawSectorBytes, 16};
    if (head[15] == 2) {
        if ((head[18] & 0x20) != 0)
            return std::nullopt;  // Form 2 holds no file system
        raw.userOffset = 24;
    } else if (head[15] != 1) {
        return std::nullopt;
    }
    std::array<uint8_t, 16> user{};
    if (!reader.ReadAt(raw.base + uint64_t{kDescriptorSector} * kRawSectorBytes + raw.userOffset, user) ||
        !IsDescriptor(user.data()))
        return std::nullopt;
    return raw;
}

bool CdVolume::ReadUser(uint64_t offset, std::span<uint8_t> out)
{
    if (layout.sectorBytes == kSectorBytes)
        return reader->ReadAt(layout.base + offset, out);
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        const uint64_t number = at / kSectorBytes;
        const uint32_t within = static_cast<uint32_t>(at % kSectorBytes);
        const size_t n = std::min<size_t>(out.size() - done, kSectorBytes - within);
        if (!reader->ReadAt(layout.base + number * layout.sectorBytes + layout.userOffset + within, out.subspan(done, n)))
            return false;
        done += n;
    }
    return true;
}

bool CdVolume::ReadSector(uint32_t number, std::span<uint8_t, kSectorBytes> out)
{
    return ReadUser(uint64_t{number} * kSectorBytes, out);
}

bool CdVolume::Mount(ImageReader& imageReader, const CdLayout& cdLayout)
{
    reader = &imageReader;
    layout = cdLayout;
    for (uint32_t n = 0; n < kMaxDescriptors; ++n) {
        if (!ReadSector(kDescriptorSector + n, sector))
            return false;
        highSierra = std::memcmp(&sector[9], "CDROM", 5) == 0;
        if (!highSierra && std::memcmp(&sector[1], "CD001", 5) != 0)
            return false;
        const uint8_t type = highSierra ? sector[8] : sector[0];
        if (type == 255)
            return false;  // the set ends without a primary descriptor
        if (type != 1)
            continue;
        blockBytes = Get16(&sector[highSierra ? 136 : 128]);
        if (blockBytes != 512 && blockBytes != 1024 && blockBytes != 2048)
            return false;
        const uint8_t* root = &sector[highSierra ? 180 : 156];
        rootStart = uint64_t{Get32(root + 2)} * blockBytes;
        rootBytes = Get32(root + 10);
        return rootBytes <= kMaxRootBytes;
    }
    return false;
}

bool CdVolume::EndPending(MemberList& list)
{
    if (!pending)
        return true;
    pending = false;
    return list.AddFile({pendingName.data(), pendingName.size()}, pendingMember);
}

bool CdVolume::AddRecord(const uint8_t* record, MemberList& list)
{
    const uint8_t flags = record[highSierra ? 24 : 25];
    const uint8_t nameLength = record[32];
    const uint8_t* name = record + 33;
    // "." and ".." are the directory's own entries, never listed in a root.
    if (nameLength == 1 && (name[0] == 0 || name[0] == 1))
        return true;
    const std::string_view dosName = DosName(name, nameLength);
    std::string utf8;
    DefaultCodePage().ToUtf8({reinterpret_cast<const uint8_t*>(dosName.data()), dosName.size()}, utf8);
    const DirStamp stamp = StampFromRecording(record + 18);
    const uint8_t hidden = (flags & kFlagExistence) != 0 ? kAttrHidden : 0;
    const CdExtent extent{uint64_t{Get32(record + 2)} * blockBytes + uint64_t{record[1]} * blockBytes,
                          Get32(record + 10)};
    // The next record of a multi-extent file goes on with the same name.
    if (pending && pendingMore && std::string_view(pendingName.data(), pendingName.size()) == utf8 &&
        (flags & kFlagDirectory) == 0) {
        if (extents.size() >= kMaxExtents)
            return false;
        extents.push_back(extent);
        ++pendingMember.extra;
        pendingMember.size += extent.length;
        pendingMore = (flags & kFlagMultiExtent) != 0;
        return true;
    }
    if (!EndPending(list))
        return false;
    // An associated file (a Macintosh resource fork) was never a file to DOS.
    if ((flags & kFlagAssociated) != 0)
        return true;
    if ((flags & kFlagDirectory) != 0)
        return list.AddFolder(utf8, stamp.date, stamp.time, hidden, extent.start, extent.length);
    if (extents.size() >= kMaxExtents)
        return false;
    pending = true;
    pendingMore = (flags & kFlagMultiExtent) != 0;
    pendingName.assign(utf8.begin(), utf8.end());
    pendingMember = Member{};
    pendingMember.attribute = static_cast<uint8_t>(kAttrReadOnly | hidden);
    pendingMember.date = stamp.date;
    pendingMember.time = stamp.time;
    pendingMember.size = extent.length;
    pendingMember.locator = extents.size();
    pendingMember.extra = 1;
    extents.push_back(extent);
    return true;
}

bool CdVolume::ListRoot(MemberList& list) { return ListDirectory(rootStart, rootBytes, list); }

bool CdVolume::ListDirectory(uint64_t start, uint64_t bytes, MemberList& list)
{
    extents.clear();
    pending = false;
    if (bytes > kMaxRootBytes)
        return false;
    const auto directoryBytes = static_cast<uint32_t>(bytes);
    // Records never cross a sector; a length of 0 ends the records of a sector.
    for (uint32_t done = 0; done < directoryBytes; done += kSectorBytes) {
        const uint32_t length = std::min(kSectorBytes, directoryBytes - done);
        if (!ReadUser(start + done, std::span<uint8_t>(sector).first(length)))
            return false;
        for (uint32_t at = 0; at < length && sector[at] != 0;) {
            const uint32_t recordLength = sector[at];
            if (recordLength < 34 || at + recordLength > length || 33u + sector[at + 32] > recordLength)
                return false;
            if (!AddRecord(&sector[at], list))
                return false;
            at += recordLength;
        }
    }
    return EndPending(list);
}

bool CdSource::List(ImageReader& reader, MemberList& list)
{
    if (!volume.Mount(reader, layout))
        return false;
    // A folder below the root: its directory extent, as the listing above it found it.
    return InFolder() ? volume.ListDirectory(FolderMember().locator, FolderMember().extra, list)
                      : volume.ListRoot(list);
}

bool CdSource::Start(const MemberList& list, size_t index)
{
    firstExtent = list[index].locator;
    extentCount = list[index].extra;
    extent = 0;
    extentOffset = 0;
    return true;
}

bool CdSource::Seek(uint64_t position)
{
    extent = 0;
    extentOffset = 0;
    while (extent < extentCount) {
        const uint32_t length = volume.Extent(firstExtent + extent).length;
        if (position < length) {
            extentOffset = position;
            return true;
        }
        position -= length;
        ++extent;
    }
    return position == 0;
}

ptrdiff_t CdSource::Read(std::span<uint8_t> out)
{
    size_t done = 0;
    while (done < out.size() && extent < extentCount) {
        const CdExtent& e = volume.Extent(firstExtent + extent);
        if (extentOffset >= e.length) {
            ++extent;
            extentOffset = 0;
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size() - done, e.length - extentOffset));
        if (!volume.ReadUser(e.start + extentOffset, out.subspan(done, n)))
            return -1;
        done += n;
        extentOffset += n;
    }
    return static_cast<ptrdiff_t>(done);
}

}  // namespace platform::host
