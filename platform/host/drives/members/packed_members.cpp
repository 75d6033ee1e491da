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

#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/archives/dictionary_bound.h"
#include "platform/host/drives/archives/stream_check.h"
#include "platform/host/drives/archives/tar_headers.h"
#include "platform/host/names/dir_stamp.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {

PackedSource::PackedSource() = default;

PackedSource::~PackedSource() = default;

bool PackedSource::OpenArchive()
{
    std::string why;
    return reader.Make({format}, compression, why) && reader.OpenInput(input, why);
}

bool PackedSource::List(ImageReader& file, MemberList& list)
{
    input.reader = &file;
    StartLook();
    // A 7z or an xz stream that states a dictionary over the bound (or a 7z whose start
    // header lies) is a disk that cannot be read, before libarchive is loaded or asked.
    failure.clear();
    if (!DictionaryFits(file, failure)) {
        LookFailed(failure);
        reader.Reset();
        return false;
    }
    std::string why;
    compression = CompressionOfFile(file);
    streamSound = false;
    // The one format the file is, so that the reader knows whether stepping over a
    // member decodes it (a 7z's does, a plain tar's is a seek).
    format = IsSevenZipFile(file) ? ArchiveFormat::SevenZip : ArchiveFormat::Tar;
    handListed = false;
    if (format == ArchiveFormat::Tar && compression == Compression::None) {
        const HandWalk walked = ListPlainTar(file, list);
        // A listing the walk ended (a full list, a held signal) fails as libarchive's
        // would: EIO and nothing more to say.
        handListed = walked != HandWalk::Unsure;
        if (handListed)
            return walked == HandWalk::Listed;
        // Listed again from the start by libarchive, the look with it.
        list.Clear();
        StartLook();
    }
    if (!reader.Make({format}, compression, why)) {
        // Without the library, ListFailure says so (and ListError is ELIBACC); a format
        // or filter it cannot enable is this archive's reason.
        if (ArchiveLibraryLoaded())
            failure = why;
        LookFailed(why);
        return false;
    }
    if (!reader.OpenInput(input, why)) {
        // Damage at the start: said as damage, as a drive of files says it (nothing).
        LookFailed(why);
        return false;
    }
    const ArchiveLibrary& library = reader.Library();
    std::string name;
    struct archive_entry* entry = nullptr;
    for (uint64_t ordinal = 0;; ++ordinal) {
        const ArchiveStep step = reader.Next(entry);
        if (step == ArchiveStep::End)
            break;
        // A held signal ends the listing as it ends a decode: its drive keeps nothing of it.
        if (step == ArchiveStep::Damaged || signals::SignalWaiting()) {
            LookFailed(reader.Error("the archive is damaged"));
            reader.Reset();
            return false;
        }
        Look(entry, ordinal);
        const char* utf8 = library.entryPathnameUtf8(entry);
        if (utf8 == nullptr)
            utf8 = library.entryPathname(entry);
        const auto below = PathListed(utf8 != nullptr ? utf8 : "");
        if (!below)
            continue;
        const std::string_view path = *below;
        const size_t cut = path.find('/');
        const std::string_view top = path.substr(0, cut);
        if (top.empty() || top == "." || top == "..")
            continue;
        const DirStamp stamp = StampFromHostTime(library.entryMtime(entry));
        const mode_t type = library.entryFiletype(entry);
        const bool deeper = cut != std::string_view::npos && cut + 1 < path.size();
        if (deeper || type == AE_IFDIR) {
            if (!list.AddFolder(top, stamp.date, stamp.time)) {
                LookFailed(kListFull);
                reader.Reset();
                return false;
            }
            continue;
        }
        if (type != AE_IFREG)
            continue;  // links, devices and the like are no files of DOS's
        Member m;
        m.attribute = kAttrArchive;
        if ((library.entryPerm(entry) & 0222) == 0)
            m.attribute |= kAttrReadOnly;
        m.date = stamp.date;
        m.time = stamp.time;
        m.size = static_cast<uint64_t>(std::max<la_int64_t>(library.entrySize(entry), 0));
        m.locator = ordinal;
        name.assign(top);
        if (!list.AddFile(name, m)) {
            LookFailed(kListFull);
            reader.Reset();
            return false;
        }
    }
    reader.Reset();
    return true;
}

// A member's path (its leading "./" and "/" dropped) seen from the folder listed; none
// when it lies outside it.
std::optional<std::string_view> PackedSource::PathListed(std::string_view path) const
{
    while (path.starts_with("./"))
        path.remove_prefix(2);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return BelowFolder(path, nullptr);
}

PackedSource::HandWalk PackedSource::ListPlainTar(ImageReader& file, MemberList& list)
{
    TarHeaderWalk walk(file);
    TarHeader header;
    std::string name;
    for (uint64_t ordinal = 0;; ++ordinal) {
        const TarStep step = walk.Next(header);
        if (step == TarStep::End)
            break;
        if (step == TarStep::Unsure)
            return HandWalk::Unsure;
        if (signals::SignalWaiting()) {
            LookFailed("the archive is damaged");
            return HandWalk::Failed;
        }
        if (Looking() && !header.folder) {
            ArchiveMember member;
            member.name = std::string_view(header.path).substr(0, kMaxDiskNameBytes);
            member.ordinal = ordinal;
            member.size = header.size;
            const std::span<uint8_t> room = LookRoom(member.size);
            if (!room.empty())
                SawHead(walk.ReadHead(header, room), std::move(member));
        }
        const auto below = PathListed(header.path);
        if (!below)
            continue;
        const std::string_view path = *below;
        const size_t cut = path.find('/');
        const std::string_view top = path.substr(0, cut);
        if (top.empty() || top == "." || top == "..")
            continue;
        const DirStamp stamp = StampFromHostTime(static_cast<time_t>(header.mtime));
        const bool deeper = cut != std::string_view::npos && cut + 1 < path.size();
        if (deeper || header.folder) {
            if (!list.AddFolder(top, stamp.date, stamp.time)) {
                LookFailed(kListFull);
                return HandWalk::Failed;
            }
            continue;
        }
        Member m;
        m.attribute = kAttrArchive;
        if ((header.mode & 0222) == 0)
            m.attribute |= kAttrReadOnly;
        m.date = stamp.date;
        m.time = stamp.time;
        m.size = header.size;
        m.locator = ordinal;
        m.extra = header.dataOffset;
        name.assign(top);
        if (!list.AddFile(name, m)) {
            LookFailed(kListFull);
            return HandWalk::Failed;
        }
    }
    return HandWalk::Listed;
}

void PackedSource::Look(struct archive_entry* entry, uint64_t ordinal)
{
    const ArchiveLibrary& library = reader.Library();
    if (!Looking() || library.entryFiletype(entry) != AE_IFREG)
        return;
    ArchiveMember member;
    const char* stored = library.entryPathname(entry);
    member.name = stored != nullptr ? std::string_view(stored).substr(0, kMaxDiskNameBytes) : std::string_view();
    member.ordinal = ordinal;
    const bool sized = library.entrySizeIsSet(entry);
    member.size = sized ? static_cast<uint64_t>(library.entrySize(entry)) : 0;
    if (library.entryIsEncrypted(entry)) {
        SawUnreadable(std::move(member), "the member is encrypted");
        return;
    }
    // A member too small for any image is not read (in a 7z, reading it would decode).
    const std::span<uint8_t> room = LookRoom(member.size);
    if (room.empty())
        return;
    SawHead(reader.ReadHead(room), std::move(member));
}

bool PackedSource::Start(const MemberList& list, size_t index)
{
    // A plain tar the hand walk listed: the member's bytes lie as they are in the file.
    if (handListed && input.reader != nullptr) {
        plainAt = list[index].extra;
        plainLeft = list[index].size;
        return true;
    }
    if (input.reader == nullptr || !OpenArchive())
        return false;
    struct archive_entry* entry = nullptr;
    for (uint64_t ordinal = 0; ordinal <= list[index].locator; ++ordinal) {
        if (reader.Next(entry) != ArchiveStep::Entry) {
            reader.Reset();
            return false;
        }
    }
    return true;
}

int PackedSource::ListError() const
{
    return handListed || ArchiveLibraryLoaded() || !failure.empty() ? EIO : ELIBACC;
}

std::string_view PackedSource::ListFailure() const
{
    return handListed || ArchiveLibraryLoaded() || !failure.empty() ? std::string_view(failure)
                                                                    : ArchiveLibraryFailure();
}

std::string PackedSource::Format() const
{
    if (format == ArchiveFormat::SevenZip)
        return "7z";
    switch (compression) {
    case Compression::Gzip: return "tar, gzip";
    case Compression::Xz: return "tar, xz";
    case Compression::Zstd: return "tar, zstd";
    case Compression::Bzip2: return "tar, bzip2";
    case Compression::None: break;
    }
    return "tar";
}

ptrdiff_t PackedSource::Read(std::span<uint8_t> out)
{
    if (!handListed)
        return reader.Read(out);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), plainLeft));
    if (n != 0 && !input.reader->ReadAt(plainAt, out.first(n)))
        return -1;
    plainAt += n;
    plainLeft -= n;
    return static_cast<ptrdiff_t>(n);
}

bool PackedSource::Finish()
{
    // The member's bytes came out of a stream whose checks lie at its end, past the
    // member: the stream is decoded through to its end once, and a failed check fails the
    // member's last record, as damage in its own bytes would.
    if (compression == Compression::None || streamSound)
        return true;
    if (input.reader == nullptr)
        return false;
    std::string why;
    streamSound = CheckCompressedStream(*input.reader, compression, why) == StreamCheck::Sound;
    return streamSound;
}

}  // namespace platform::host
