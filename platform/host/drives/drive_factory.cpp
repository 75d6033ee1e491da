// The drive factory of drive_factory.h: the table of container kinds, the one listing
// of an archive, and the changers of archives and lists.
#include "platform/host/drives/drive_factory.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/drives/archives/zip_reader.h"
#include "platform/host/drives/folder/host_directory.h"
#include "platform/host/drives/image/disk_list.h"
#include "platform/host/drives/image/image_drive.h"
#include "platform/host/drives/image/image_formats.h"
#include "platform/host/drives/members/cd_volume.h"
#include "platform/host/drives/members/cue_sheet.h"
#include "platform/host/drives/members/lzh_members.h"
#include "platform/host/drives/members/member_drive.h"
#include "platform/host/drives/members/packed_members.h"
#include "platform/host/drives/members/zip_members.h"
#include "platform/host/run/host_run.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

// A cue sheet is a short text; a longer file is no sheet.
constexpr size_t kMaxCueBytes = 64 * 1024;

// A mapping's file as the rows of the table look at it.
struct Probe {
    HostFile& file;
    std::span<const uint8_t> head;  // its first kArchiveHeadBytes (or all of it)
    const std::string& mapping;
    const DriveContext& context;
    std::optional<CdLayout> layout;            // a CD-ROM image's, once found
    ArchiveKind archive = ArchiveKind::None;   // a zip, 7z or tar's kind, once found
    uint64_t lzhStart = 0;                     // where an LZH archive's first header lies
};

// One kind of container: how its file is told, and its drive. A drive of none means the
// file is not of that kind after all (a cue sheet whose image cannot be found), and the
// next row is tried.
struct ContainerKind {
    std::string_view name;
    bool (*matches)(Probe& probe);
    std::unique_ptr<DriveBackend> (*make)(Probe& probe);
};

void SayRefused(const DriveContext& context, const std::string& mapping, std::string_view reason)
{
    if (context.run == nullptr)
        return;
    const char drive[] = {context.letter, ':'};
    context.run->WarnAboutMapping(context.letter, mapping, {"cannot read the disk list: ", reason, "; drive ",
                                                            std::string_view(drive, sizeof drive), " has no disks"});
}

// The source of a drive refused at its making (a cue sheet naming a file outside its
// folder): every listing fails with the reason, which the member drive says once.
class RefusedSource final : public MemberSource {
public:
    explicit RefusedSource(std::string_view why) : why(why) {}
    bool List(ImageReader&, MemberList&) override { return false; }
    std::string_view ListFailure() const override { return why; }
    bool Start(const MemberList&, size_t) override { return false; }
    ptrdiff_t Read(std::span<uint8_t>) override { return -1; }

private:
    std::string why;
};

std::unique_ptr<MemberSource> ArchiveSource(ArchiveKind kind)
{
    if (kind == ArchiveKind::Zip)
        return std::make_unique<ZipSource>();
    return std::make_unique<PackedSource>();
}

// What a source's listing with the look found, as an archive's disks.
ArchiveDisks DisksFound(const MemberSource& source, ArchiveKind kind, const FileIdentity& identity)
{
    const MemberSource::FoundDisks& found = source.Disks();
    return {kind, found.members, found.images, found.kept, found.failure, identity};
}

// The disks of a changer: every disk found, and one that cannot be read for an archive
// that could not be listed to its end. They share one copy of the archive's path.
void AddDisks(const std::string& path, ArchiveDisks&& listed, std::vector<DiskRef>& disks)
{
    const auto shared = std::make_shared<const std::string>(path);
    for (ArchiveMember& member : listed.members)
        disks.emplace_back(shared, listed.kind, std::move(member), listed.identity);
    if (!listed.failure.empty()) {
        DiskRef damaged(shared, ArchiveKind::None, {});
        damaged.failure = std::move(listed.failure);
        disks.push_back(std::move(damaged));
    }
}

ArchiveDisks ListDisks(HostFile& file, ArchiveKind kind)
{
    const std::unique_ptr<MemberSource> source = ArchiveSource(kind);
    source->LookForImages(kDiskImageLook, kMaxDisks + 1);
    MemberList scratch;
    (void)source->List(file, scratch);
    return DisksFound(*source, kind, file.Identity());
}

// A program may carry an archive behind its code (a self-extractor): an .EXE, told by
// its mark, or a .COM, which has none, so any file whose first bytes show no disk image
// (a floppy that holds an archive among its files stays a floppy) and no compression.
bool IsProgram(HostFile& file)
{
    std::array<uint8_t, 515> head{};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(file.Size(), DiskImageHeadBytes(file.Size())));
    if (n < 2 || !file.ReadAt(0, std::span(head).first(n)))
        return false;
    if ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))
        return true;
    return CompressionOf(std::span(head).first(n)) == Compression::None &&
           !IsDiskImageHead(std::span(head).first(n), file.Size());
}

// The kind of an archive file: by its first bytes, or a program that carries a zip,
// the same on every path (a mapping, a list's line).
ArchiveKind ArchiveKindOfFile(HostFile& file, std::span<const uint8_t> head)
{
    const ArchiveKind kind = ArchiveKindOf(file, head);
    if (kind != ArchiveKind::None || !IsProgram(file))
        return kind;
    return CarriesZip(file) ? ArchiveKind::Zip : ArchiveKind::None;
}

// The first bytes of an opened file, as the table looks at them.
std::span<const uint8_t> HeadOf(HostFile& file, std::span<uint8_t, kArchiveHeadBytes> room)
{
    const size_t n = static_cast<size_t>(std::min<uint64_t>(file.Size(), room.size()));
    return file.ReadAt(0, room.first(n)) ? std::span<const uint8_t>(room.first(n)) : std::span<const uint8_t>();
}

// --- the rows -------------------------------------------------------------------------

bool IsCdImage(Probe& probe)
{
    probe.layout = FindCdLayout(probe.file);
    return probe.layout.has_value();
}

std::unique_ptr<DriveBackend> CdDrive(Probe& probe)
{
    return std::make_unique<MemberDrive>(probe.mapping, probe.mapping, std::make_unique<CdSource>(*probe.layout),
                                         probe.context);
}

bool MayBeCueSheet(Probe& probe) { return probe.file.Size() <= kMaxCueBytes; }

std::unique_ptr<DriveBackend> CueSheetDrive(Probe& probe)
{
    std::string text(static_cast<size_t>(probe.file.Size()), '\0');
    if (!probe.file.ReadAt(0, {reinterpret_cast<uint8_t*>(text.data()), text.size()}) || !LooksLikeCueSheet(text))
        return nullptr;
    const auto track = FirstDataTrack(text);
    if (!track)
        return nullptr;
    const CuePath path = CueFilePath(probe.mapping, track->file);
    if (!path.refused.empty())
        return std::make_unique<MemberDrive>(probe.mapping, probe.mapping, std::make_unique<RefusedSource>(path.refused),
                                             probe.context);
    HostFile image;
    if (!path.path || !image.Open(path.path->c_str()))
        return nullptr;
    // The sheet's file must be another regular file: a sheet that names itself, a
    // folder or a device is a disk that cannot be read.
    const FileIdentity& sheet = probe.file.Identity();
    if (sheet.device == image.Identity().device && sheet.inode == image.Identity().inode)
        return nullptr;
    const auto layout = FindCdLayout(image, track->startSector * track->sectorBytes);
    if (!layout || layout->sectorBytes != track->sectorBytes)
        return nullptr;
    return std::make_unique<MemberDrive>(*path.path, probe.mapping, std::make_unique<CdSource>(*layout),
                                         probe.context);
}

bool IsLzh(Probe& probe) { return LooksLikeLzh(probe.file); }

// Looked for only once the file is no archive by its first bytes nor a program carrying
// a zip.
bool IsProgramWithLzh(Probe& probe)
{
    const std::optional<uint64_t> start = IsProgram(probe.file) ? FindLzhInProgram(probe.file) : std::nullopt;
    probe.lzhStart = start.value_or(0);
    return start.has_value();
}

// An LZH archive is always one of files: archives of images are zip, 7z or tar.
std::unique_ptr<DriveBackend> LzhDrive(Probe& probe)
{
    const CodePage& codePage = probe.context.codePage != nullptr ? *probe.context.codePage : DefaultCodePage();
    return std::make_unique<MemberDrive>(probe.mapping, probe.mapping,
                                         std::make_unique<LzhSource>(codePage, probe.lzhStart), probe.context);
}

bool IsArchive(Probe& probe)
{
    probe.archive = ArchiveKindOfFile(probe.file, probe.head);
    return probe.archive != ArchiveKind::None;
}

// The archive is listed once here, its members looked at for disk images as they come:
// without an image it is a drive of its files, which keeps the listing; with one, a
// changer of the disks the same listing found.
std::unique_ptr<DriveBackend> ArchiveDrive(Probe& probe)
{
    std::unique_ptr<MemberSource> owned = ArchiveSource(probe.archive);
    MemberSource& source = *owned;
    source.LookForImages(kDiskImageLook, kMaxDisks + 1);
    const FileIdentity identity = probe.file.Identity();
    auto files = std::make_unique<MemberDrive>(probe.mapping, probe.mapping, std::move(owned), probe.context);
    (void)files->Prime(std::move(probe.file));
    if (!source.ImageFound()) {
        source.LookForImages({});
        return files;
    }
    std::vector<DiskRef> disks;
    ArchiveDisks found = DisksFound(source, probe.archive, identity);
    files.reset();
    // An archive past the bound is one disk that cannot be read, which the image drive
    // refuses with its reason as it refuses every disk.
    if (found.count > kMaxDisks) {
        DiskRef refused(probe.mapping);
        refused.failure = "the archive holds more than 16,384 images";
        disks.push_back(std::move(refused));
    } else {
        AddDisks(probe.mapping, std::move(found), disks);
    }
    return std::make_unique<ImageDrive>(DiskChanger(std::move(disks), ChangerMode::NextOnKey), probe.mapping,
                                        probe.context);
}

bool Always(Probe&) { return true; }

// Any other file is an image for the image drive (raw FAT, MBR, compressed, ImageDisk,
// Teledisk or DOS 1.x), which says what it makes of one that is none.
std::unique_ptr<DriveBackend> ImageFileDrive(const std::string& mapping, const DriveContext& context)
{
    return std::make_unique<ImageDrive>(DiskChanger({DiskRef(mapping)}, ChangerMode::Fixed), mapping, context);
}

std::unique_ptr<DriveBackend> ImageFileDrive(Probe& probe) { return ImageFileDrive(probe.mapping, probe.context); }

constexpr std::array kContainerKinds{
    ContainerKind{"CD-ROM image", IsCdImage, CdDrive},
    ContainerKind{"cue sheet of a CD-ROM image", MayBeCueSheet, CueSheetDrive},
    ContainerKind{"LZH archive", IsLzh, LzhDrive},
    ContainerKind{"zip, 7z or tar archive", IsArchive, ArchiveDrive},
    ContainerKind{"program carrying an LZH archive", IsProgramWithLzh, LzhDrive},
    ContainerKind{"disk image", Always, ImageFileDrive},
};

}  // namespace

ArchiveDisks ListArchiveDisks(const std::string& path)
{
    HostFile file;
    std::array<uint8_t, kArchiveHeadBytes> room{};
    if (!file.Open(path.c_str()))
        return {};
    const ArchiveKind kind = ArchiveKindOfFile(file, HeadOf(file, room));
    return kind == ArchiveKind::None ? ArchiveDisks{} : ListDisks(file, kind);
}

std::vector<DiskRef> ExpandDisks(const std::vector<std::string>& paths)
{
    std::vector<DiskRef> disks;
    std::array<uint8_t, kArchiveHeadBytes> room{};
    // The archives listed so far and where their disks lie: a list may name one archive
    // 4,096 times, and it is listed once (its disks are taken again, under this name).
    struct Listed {
        FileIdentity identity;
        size_t first = 0;
        size_t end = 0;
    };
    std::vector<Listed> listed;
    for (const std::string& path : paths) {
        // A held signal ends the expansion; the drive being made then keeps nothing of it.
        if (signals::SignalWaiting())
            break;
        HostFile file;
        const ArchiveKind kind =
            file.Open(path.c_str()) ? ArchiveKindOfFile(file, HeadOf(file, room)) : ArchiveKind::None;
        if (kind == ArchiveKind::None) {
            disks.emplace_back(path);
        } else if (const auto seen = std::find_if(listed.begin(), listed.end(),
                                                  [&](const Listed& l) { return l.identity == file.Identity(); });
                   seen != listed.end()) {
            const auto shared = std::make_shared<const std::string>(path);
            const Listed again = *seen;
            for (size_t i = again.first; i < again.end && disks.size() <= kMaxDisks; ++i) {
                DiskRef disk = disks[i];
                disk.path = shared;
                disks.push_back(std::move(disk));
            }
        } else {
            const size_t first = disks.size();
            AddDisks(path, ListDisks(file, kind), disks);
            listed.push_back({file.Identity(), first, disks.size()});
        }
        if (disks.size() > kMaxDisks)
            break;
    }
    return disks;
}

std::unique_ptr<DriveBackend> MakeDiskDrive(const DiskRef& disk, const DriveContext& context)
{
    return std::make_unique<ImageDrive>(DiskChanger({disk}, ChangerMode::Fixed), disk.Label(), context);
}

std::vector<std::string> ReadDiskListLines(const std::string& mapping, const DriveContext& context)
{
    const std::string list = mapping.substr(1);
    std::string text;
    switch (ReadListFile(list, text)) {
    case ListRead::Read: {
        std::vector<std::string> lines = ParseDiskList(text, FolderOf(list));
        if (lines.size() <= kMaxListImages)
            return lines;
        SayRefused(context, mapping, "more than 4,096 images");
        return {};
    }
    // A list that is missing, unreadable or no regular file is named by the machine's
    // check of its settings at start; the drive is an empty changer.
    case ListRead::Unreadable:
    case ListRead::NotRegular: break;
    case ListRead::TooLong: SayRefused(context, mapping, "longer than 64 KiB"); break;
    }
    return {};
}

std::unique_ptr<DriveBackend> MakeListDrive(const std::string& mapping, const std::vector<std::string>& lines,
                                            const DriveContext& context)
{
    std::vector<DiskRef> disks = ExpandDisks(lines);
    if (disks.size() > kMaxDisks) {
        disks.clear();
        SayRefused(context, mapping, "its archives hold more than 16,384 images");
    }
    return std::make_unique<ImageDrive>(DiskChanger(std::move(disks), ChangerMode::NextOnKey), mapping.substr(1),
                                        context);
}

std::unique_ptr<DriveBackend> MakeDriveBackend(const std::string& mapping, const DriveContext& context)
{
    if (!mapping.empty() && mapping.front() == '@')
        return MakeListDrive(mapping, ReadDiskListLines(mapping, context), context);
    // Whatever the path is at the time of each use decides for anything but a regular
    // file: a directory that is not there, a dangling link or a refused path is a drive
    // without a disk ready.
    HostFile file;
    if (!file.Open(mapping.c_str())) {
        // A regular file that cannot be opened is an image whose disk cannot be read.
        if (IsRegularFile(mapping.c_str()))
            return ImageFileDrive(mapping, context);
        return std::make_unique<HostDirectory>(mapping, context);
    }
    std::array<uint8_t, kArchiveHeadBytes> room{};
    Probe probe{file, HeadOf(file, room), mapping, context, std::nullopt, ArchiveKind::None};
    for (const ContainerKind& kind : kContainerKinds) {
        if (!kind.matches(probe))
            continue;
        if (auto drive = kind.make(probe))
            return drive;
    }
    return std::make_unique<HostDirectory>(mapping, context);
}

}  // namespace platform::host
