// The image drive: a DiskChanger picks the image at each use, a FatVolume reads it.
// Damage met in the image and an empty drive are the critical disk error (drive not
// ready); every change of the disk is refused as on a write-protected disk.
#include "platform/host/drives/image/image_drive.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/run/file_descriptor.h"
#include "platform/host/run/host_run.h"

namespace platform::host {
namespace {

// FatFile kept in the open file's `place` words.
constexpr size_t kPlaceWords = 5;
static_assert(kPlaceWords <= std::tuple_size_v<decltype(OpenFile::place)>);

void Store(const FatFile& f, OpenFile& file)
{
    file.place = {f.firstCluster, f.size, f.cluster, f.clusterIndex, f.generation, 0, 0, 0};
}

FatFile Load(const OpenFile& file)
{
    return {file.place[0], file.place[1], file.place[2], file.place[3], file.place[4]};
}

// A list is a short text file: larger ones are refused, so that no list can make the
// host allocate by its size.
constexpr size_t kMaxListBytes = 64 * 1024;
constexpr size_t kMaxListImages = 4096;
// The disks of one changer once its archives stand for their images.
constexpr size_t kMaxDisks = 16384;

enum class ListRead : uint8_t { Read, Unreadable, NotRegular, TooLong };

// The whole list file into `text` (at most kMaxListBytes). Opened without blocking and
// taken only when it is a regular file (or a link to one), so a FIFO or a device named
// as a list cannot hold or flood the program.
ListRead ReadListFile(const std::string& path, std::string& text)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return ListRead::Unreadable;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ListRead::NotRegular;
    // One byte more than a list may hold, to tell a list at the limit from a longer one.
    text.resize(kMaxListBytes + 1);
    size_t length = 0;
    ssize_t got = 0;
    while (length < text.size()) {
        got = ::read(fd.Get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    text.resize(length);
    if (got < 0)
        return ListRead::Unreadable;
    return length > kMaxListBytes ? ListRead::TooLong : ListRead::Read;
}

void SayListRefused(const DriveContext& context, const std::string& mapping, std::string_view reason)
{
    if (context.run == nullptr)
        return;
    const char setting[] = {'Z', 'D', 'O', 'S', '_', context.letter};
    const char drive[] = {context.letter, ':'};
    context.run->Warn({std::string_view(setting, sizeof setting), "=\"", Shortenable(mapping), "\": cannot read the disk list: ",
                          reason, "; drive ",
                          std::string_view(drive, sizeof drive), " has no disks"});
}

}  // namespace

ImageDrive::ImageDrive(DiskChanger diskChanger, std::string drivesMapping, const DriveContext& driveContext)
    : changer(std::move(diskChanger)), mapping(std::move(drivesMapping)), context(driveContext),
      source(driveContext.temporaryFolder)
{
    describe = mapping;
    entries.reserve(512);
}

DriveStatus ImageDrive::Fail(DriveStatus status, int error)
{
    lastError = error;
    return status;
}

DriveStatus ImageDrive::Rescan()
{
    count = 0;
    const DiskRef* image = changer.Use(context.keysRead != nullptr ? *context.keysRead : 0);
    if (image == nullptr) {
        volume.Unmount();
        source.Close();
        current = nullptr;
        describe = mapping;
        return Fail(DriveStatus::NotReady, ENOMEDIUM);
    }
    if (changer.Changed())
        refusalSaid = false;
    if (changer.Changed() || !volume.Mounted()) {
        const DriveStatus inserted = Insert(*image);
        if (inserted != DriveStatus::Ok)
            return inserted;
    }
    return ReadRoot(*image);
}

// A disk that cannot be read: its line says once which disk and why (a damaged
// archive, an encrypted member ...), and the drive's description carries the reason
// into the message of the critical error.
DriveStatus ImageDrive::Refuse(const DiskRef& disk, std::string_view why, int error)
{
    describe = disk.Label();
    if (!why.empty()) {
        describe.append(": ").append(why);
        if (!refusalSaid && context.run != nullptr) {
            const char setting[] = {'Z', 'D', 'O', 'S', '_', context.letter};
            context.run->Warn({std::string_view(setting, sizeof setting), "=\"", Shortenable(mapping), "\": disk ",
                               Shortenable(disk.Label()), " cannot be read: ", why});
        }
        refusalSaid = true;
    }
    return Fail(DriveStatus::NotReady, error);
}

DriveStatus ImageDrive::Insert(const DiskRef& disk)
{
    volume.Unmount();
    describe = disk.Label();
    ImageReader* reader = source.Open(disk);
    current = reader;
    if (reader == nullptr)
        return Refuse(disk, source.Failure(), source.Error());
    switch (volume.Mount(*reader)) {
    case MountResult::Mounted: return DriveStatus::Ok;
    case MountResult::ReadFailed: return Refuse(disk, reader->Failure(), EIO);
    case MountResult::NotFat:
    case MountResult::GptDisk: break;
    }
    return Refuse(disk, reader->Failure(), reader->Failure().empty() ? EMEDIUMTYPE : EIO);
}

DriveStatus ImageDrive::ReadRoot(const DiskRef& disk)
{
    DirEntry entry;
    for (uint32_t slot = 0;; ++slot) {
        const FatStatus status = volume.ReadRootEntry(slot, entry);
        if (status == FatStatus::End)
            return DriveStatus::Ok;
        if (status == FatStatus::Damaged) {
            count = 0;
            return Refuse(disk, current != nullptr ? current->Failure() : std::string_view{}, EIO);
        }
        if (PrepareEntry(entry) != EntryKind::InUse)
            continue;
        if (count == entries.size())
            entries.push_back(entry);
        else
            entries[count] = entry;
        ++count;
    }
}

DriveStatus ImageDrive::Open(size_t index, OpenFile& file)
{
    if (index >= count || (entries[index].Attribute() & (kAttrDirectory | kAttrVolume)) != 0)
        return Fail(DriveStatus::Failed, ENOENT);
    FatFile opened;
    if (volume.OpenFile(entries[index], opened) != FatStatus::Ok)
        return Fail(DriveStatus::NotReady, EIO);
    file.fd.Close();
    file.size = opened.size;
    file.readPosition = 0;
    Store(opened, file);
    return DriveStatus::Ok;
}

RecordRead ImageDrive::ReadRecord(OpenFile& file, std::span<uint8_t, 128> record)
{
    // After a partial last record the position is the file's size, inside that record.
    if (file.readPosition >= file.size)
        return RecordRead::EndOfFile;
    FatFile f = Load(file);
    const uint64_t number = file.readPosition / record.size();
    const RecordRead result = volume.ReadRecord(f, static_cast<uint32_t>(number), record);
    Store(f, file);
    if (result == RecordRead::Full || result == RecordRead::Partial)
        file.readPosition = std::min<uint64_t>((number + 1) * record.size(), file.size);
    if (result == RecordRead::DiskError)
        lastError = EIO;
    return result;
}

DriveStatus ImageDrive::Close(OpenFile& file)
{
    file.place = {};
    return DriveStatus::Ok;
}

std::unique_ptr<DriveBackend> MakeImageBackend(const std::string& mapping, const DriveContext& context)
{
    if (!mapping.empty() && mapping.front() == '@') {
        const std::string list = mapping.substr(1);
        std::string text;
        std::vector<std::string> lines;
        std::vector<DiskRef> images;
        switch (ReadListFile(list, text)) {
        case ListRead::Read:
            lines = ParseDiskList(text, FolderOf(list));
            if (lines.size() > kMaxListImages) {
                lines.clear();
                SayListRefused(context, mapping, "more than 4,096 images");
            }
            images = ExpandDisks(lines);
            if (images.size() > kMaxDisks) {
                images.clear();
                SayListRefused(context, mapping, "its archives hold more than 16,384 images");
            }
            break;
        // A list that is missing, unreadable or no regular file is named by the machine's
        // check of its settings at start; the drive is an empty changer.
        case ListRead::Unreadable:
        case ListRead::NotRegular: break;
        case ListRead::TooLong: SayListRefused(context, mapping, "longer than 64 KiB"); break;
        }
        return std::make_unique<ImageDrive>(DiskChanger(std::move(images), ChangerMode::NextOnKey), list, context);
    }
    if (!IsRegularFile(mapping.c_str()))
        return nullptr;
    // An archive of images is a changer of them, as a list of them would be.
    if (ArchiveKindOf(mapping) != ArchiveKind::None) {
        std::vector<DiskRef> disks = ExpandDisks({mapping});
        if (disks.size() > kMaxDisks) {
            disks.clear();
            SayListRefused(context, mapping, "the archive holds more than 16,384 images");
        }
        return std::make_unique<ImageDrive>(DiskChanger(std::move(disks), ChangerMode::NextOnKey), mapping, context);
    }
    return std::make_unique<ImageDrive>(DiskChanger({DiskRef(mapping)}, ChangerMode::Fixed), mapping, context);
}

std::vector<DiskRef> ExpandDisks(const std::vector<std::string>& paths)
{
    std::vector<DiskRef> disks;
    for (const std::string& path : paths) {
        const ArchiveKind kind = ArchiveKindOf(path);
        if (kind == ArchiveKind::None) {
            disks.emplace_back(path);
            continue;
        }
        ArchiveListing listing = ListArchive(path, kDiskImageLook, kMaxDisks + 1);
        for (ArchiveMember& member : listing.members)
            if (member.image || !member.problem.empty())
                disks.emplace_back(path, kind, std::move(member));
        if (!listing.failure.empty()) {
            DiskRef damaged(path);
            damaged.failure = listing.failure;
            disks.push_back(std::move(damaged));
        }
        if (disks.size() > kMaxDisks)
            break;
    }
    return disks;
}

}  // namespace platform::host
