// The zip source of zip_members.h over the zip reader, which reads through positioned
// reads of the ImageReader, so the archive is never read whole.
#include "platform/host/drives/members/zip_members.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/host/names/code_page.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

// `version made by` hosts whose external attributes hold the DOS attribute byte: MS-DOS
// and OS/2 FAT, Windows NTFS, VFAT.
bool MadeOnDos(uint32_t versionMadeBy)
{
    const unsigned host = static_cast<unsigned>(versionMadeBy >> 8) & 0xFF;
    return host == 0 || host == 10 || host == 14;
}

// A name's top-level part: the folder before the first separator, or the whole name.
// DOS archivers wrote '\' where others write '/'.
std::string_view TopLevel(std::string_view name, bool& inFolder)
{
    const size_t cut = name.find_first_of("/\\");
    inFolder = cut != std::string_view::npos;
    return inFolder ? name.substr(0, cut) : name;
}

}  // namespace

bool LooksLikeZip(ImageReader& reader)
{
    std::array<uint8_t, 4> head{};
    return reader.ReadAt(0, head) && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// The longest name a zip entry can state.
ZipSource::ZipSource() : zip(65535) {}

ZipSource::~ZipSource() = default;

void ZipSource::Look(const ZipEntry& entry, uint64_t ordinal)
{
    const std::string_view name = entry.name.substr(0, entry.name.find('\0'));
    if (!Looking() || (!name.empty() && name.back() == '/'))
        return;
    ArchiveMember member;
    member.name = name.substr(0, kMaxDiskNameBytes);
    member.ordinal = ordinal;
    member.size = entry.size;
    member.zipDirectory = entry.directoryPosition;
    member.zipNumber = entry.number;
    if (entry.Encrypted()) {
        SawUnreadable(std::move(member), "the member is encrypted");
        return;
    }
    if (!entry.MethodReadable()) {
        SawUnreadable(std::move(member), UnreadableMethod(entry.method));
        return;
    }
    // Never more than the member states, as a reading of the member would give.
    const std::span<uint8_t> room = LookRoom(entry.size);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room.size(), entry.size));
    if (want == 0)
        return;
    const ptrdiff_t got = zip.ReadHead(room.first(want));
    SawHead(got > 0 ? static_cast<size_t>(got) : 0, std::move(member));
}

bool ZipSource::List(ImageReader& reader, MemberList& list)
{
    StartLook();
    if (!zip.Open(reader)) {
        LookFailed("the zip archive has no readable central directory");
        return false;
    }
    std::string utf8;
    ZipEntry entry;
    uint64_t ordinal = 0;
    for (ZipStep step = zip.First(entry); step != ZipStep::End; step = zip.Next(entry), ++ordinal) {
        // A held signal ends the listing; its drive keeps nothing of it.
        if (step != ZipStep::Entry || signals::SignalWaiting()) {
            LookFailed("the zip archive's central directory is damaged");
            return false;
        }
        Look(entry, ordinal);
        const auto below = BelowFolder(entry.name, entry.NameIsUtf8() ? nullptr : &DefaultCodePage());
        if (!below)
            continue;
        bool inFolder = false;
        const std::string_view top = TopLevel(*below, inFolder);
        // A name starting with a separator, or with "." or "..", names nothing at the
        // top level.
        if (top.empty() || top == "." || top == "..")
            continue;
        if (entry.NameIsUtf8())
            utf8.assign(top);
        else
            DefaultCodePage().ToUtf8({reinterpret_cast<const uint8_t*>(top.data()), top.size()}, utf8);
        const DirTime time = static_cast<DirTime>(entry.dosDateTime & 0xFFFF);
        const DirDate date = static_cast<DirDate>(entry.dosDateTime >> 16);
        const uint8_t attribute =
            MadeOnDos(entry.versionMadeBy) ? static_cast<uint8_t>(entry.externalAttributes & 0xFF) : kAttrArchive;
        // An entry whose DOS attribute has 10h is a folder, as a path inside one is.
        if (inFolder || (attribute & kAttrDirectory) != 0) {
            if (!list.AddFolder(utf8, date, time, attribute)) {
                LookFailed(kListFull);
                return false;
            }
            continue;
        }
        Member m;
        // 08h makes the entry a volume label, of no size, as on a FAT disk.
        m.attribute = attribute;
        m.date = date;
        m.time = time;
        m.size = (attribute & kAttrVolume) != 0 ? 0 : entry.size;
        m.locator = entry.directoryPosition;
        m.extra = entry.number;
        if (!list.AddFile(utf8, m)) {
            LookFailed(kListFull);
            return false;
        }
    }
    return true;
}

MemberFacts ZipSource::StoredFacts(const MemberList& list, size_t index)
{
    ZipEntry entry;
    if (!zip.IsOpen() || index >= list.Size() || !zip.EntryAt(list[index].locator, list[index].extra, entry))
        return {};
    const std::string_view name = ZipMethodName(entry.method);
    return {name.empty() ? std::string("method ") + std::to_string(entry.method) : std::string(name), entry.crc, true};
}

bool ZipSource::Start(const MemberList& list, size_t index)
{
    if (!zip.IsOpen())
        return false;
    if (zip.MemberOpen())
        (void)zip.EndMember();
    startFailure.clear();
    ZipEntry entry;
    if (!zip.GoTo(list[index].locator, list[index].extra, entry))
        return false;
    // An encrypted member, or one of a method no decoder reads, is listed like every
    // file, and reading it fails, with why.
    if (entry.Encrypted()) {
        startFailure = "the member is encrypted";
        return false;
    }
    if (!entry.MethodReadable()) {
        startFailure = UnreadableMethod(entry.method);
        return false;
    }
    return zip.StartMember();
}

ptrdiff_t ZipSource::Read(std::span<uint8_t> out)
{
    if (!zip.MemberOpen())
        return -1;
    const ptrdiff_t got = zip.ReadMember(out);
    return got < 0 ? -1 : got;
}

bool ZipSource::Finish()
{
    // The CRC is compared once the whole member has been read.
    return zip.MemberOpen() && zip.EndMember() == ZipEnd::Ok;
}

}  // namespace platform::host
