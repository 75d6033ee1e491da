// The image drive: a DiskChanger picks the image at each use, a FatVolume reads it.
// Damage met in the image and an empty drive are the critical disk error (drive not
// ready); every change of the disk is refused as on a write-protected disk.
#include "platform/host/drives/image/image_drive.h"

#include <algorithm>
#include <cerrno>

#include "platform/host/run/host_run.h"
#include "platform/host/run/host_signals.h"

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

}  // namespace

ImageDrive::ImageDrive(DiskChanger diskChanger, std::string drivesMapping, const DriveContext& driveContext)
    : changer(std::move(diskChanger)), mapping(std::move(drivesMapping)), context(driveContext),
      source(driveContext.temporaryFolder)
{
    describe = mapping;
    entries.reserve(512);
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
        reason.clear();
        return Fail(DriveStatus::NotReady, ENOMEDIUM);
    }
    SayChange(*image);
    if (changer.Changed()) {
        refusalSaid = false;
        inFolder = false;
        diskFacts.reset();
    }
    if (changer.Changed() || !volume.Mounted()) {
        const DriveStatus inserted = Insert(*image);
        if (inserted != DriveStatus::Ok)
            return inserted;
    }
    if (inFolder && volume.Mounted())
        return ReadFolder(folder);
    return ReadRoot(*image);
}

// A changer's lines on standard error, so that a listing's disk numbers can be matched
// to images: each disk it hands out, named once with its place, and a disk kept in the
// drive because the program stopped taking its entries (ARKIV's full catalogue).
void ImageDrive::SayChange(const DiskRef& disk)
{
    if (changer.Mode() != ChangerMode::NextOnKey || context.run == nullptr ||
        !(changer.Changed() || changer.Kept()))
        return;
    const std::string place = std::string("drive ") + context.letter + ": disk " + std::to_string(changer.Place()) +
                              " of " + std::to_string(changer.ImageCount());
    if (changer.PassedUnfinished())
        context.run->Warn({place, " goes in: the disk before it was left unfinished a second time, its rest unread"});
    if (changer.Kept())
        context.run->Warn({place, " stays in the drive for its next use, the program having stopped taking its "
                                  "entries before the last: ",
                           Shortenable(disk.Label())});
    else
        context.run->Warn({place, ": ", Shortenable(disk.Label())});
}

// A disk that cannot be read: its line says once which disk and why (no FAT volume, a
// damaged archive, an encrypted member, a bound passed ...), the one place every
// refusal of a disk is said; Facts() keeps the reason for tools that catalogue disks.
DriveStatus ImageDrive::Refuse(const DiskRef& disk, std::string_view why, int error)
{
    describe = disk.Label();
    // A decode that a held signal cut short is no damage: nothing is said and nothing of
    // the disk is kept, so the next use reads it again from its start.
    if (signals::SignalWaiting()) {
        volume.Unmount();
        source.Close();
        current = nullptr;
        return Fail(DriveStatus::NotReady, EINTR);
    }
    reason = why;
    if (!why.empty()) {
        // The reason is said once, on its own line; without a run to say it, the
        // critical error's message carries it.
        if (context.run == nullptr)
            describe.append(": ").append(why);
        if (!refusalSaid && context.run != nullptr) {
            // The disk a mapping names itself is "the disk"; a changer's disk is named.
            if (disk.Label() == mapping)
                context.run->WarnAboutMapping(context.letter, mapping, {"the disk cannot be read: ", why});
            else
                context.run->WarnAboutMapping(context.letter, mapping,
                                              {"disk ", Shortenable(disk.Label()), " cannot be read: ", why});
        }
        refusalSaid = true;
    }
    return Fail(DriveStatus::NotReady, error);
}

DriveStatus ImageDrive::Insert(const DiskRef& disk)
{
    volume.Unmount();
    reason.clear();
    describe = disk.Label();
    ImageReader* reader = source.Open(disk);
    current = reader;
    if (reader == nullptr)
        return Refuse(disk, source.Failure(), source.Error());
    // The image's own failure (a decoding, a bound) first, else what the volume found.
    const MountResult mounted = volume.Mount(*reader);
    const std::string_view why = !reader->Failure().empty() ? reader->Failure() : volume.Refusal();
    switch (mounted) {
    case MountResult::Mounted: return DriveStatus::Ok;
    case MountResult::ReadFailed: return Refuse(disk, why, EIO);
    case MountResult::NotFat:
    case MountResult::GptDisk: break;
    }
    return Refuse(disk, why, reader->Failure().empty() ? EMEDIUMTYPE : EIO);
}

// An entry read from a directory, kept when it is in use (the table only grows, so that
// rescanning costs no allocation once a directory as large was read).
void ImageDrive::Keep(DirEntry& entry)
{
    if (PrepareEntry(entry) != EntryKind::InUse)
        return;
    if (count == entries.size())
        entries.push_back(entry);
    else
        entries[count] = entry;
    ++count;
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
            const std::string_view why = current != nullptr ? current->Failure() : std::string_view{};
            return Refuse(disk, !why.empty() ? why : "the root directory cannot be read", EIO);
        }
        Keep(entry);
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

// The entries of an opened subdirectory, as ReadRoot takes the root's. Damage met in a
// folder fails the walk into it (the disk's root is still read), with no line.
DriveStatus ImageDrive::ReadFolder(FatFile& directory)
{
    count = 0;
    DirEntry entry;
    for (uint32_t slot = 0;; ++slot) {
        const FatStatus status = volume.ReadDirectoryEntry(directory, slot, entry);
        if (status == FatStatus::End)
            return DriveStatus::Ok;
        if (status == FatStatus::Damaged) {
            count = 0;
            return Fail(DriveStatus::NotReady, EIO);
        }
        Keep(entry);
    }
}

// The folder `name` among the entries listed last, opened.
FatStatus ImageDrive::FindFolder(const DirName& name, FatFile& directory)
{
    for (size_t i = 0; i < count; ++i) {
        const DirEntry& entry = entries[i];
        if ((entry.Attribute() & (kAttrDirectory | kAttrVolume)) == kAttrDirectory && entry.Name() == name)
            return volume.OpenDirectory(entry, directory);
    }
    return FatStatus::End;
}

DriveStatus ImageDrive::EnterFolder(std::span<const DirName> path)
{
    inFolder = false;
    if (path.size() > kMaxFolderDepth)
        return Fail(DriveStatus::Failed, ENAMETOOLONG);
    // The root of the disk in the drive, read now when it has not been.
    const DiskRef* disk = changer.Current();
    count = 0;
    const DriveStatus root = volume.Mounted() && disk != nullptr ? ReadRoot(*disk) : Rescan();
    if (root != DriveStatus::Ok || path.empty())
        return root;
    FatFile directory;
    for (const DirName& name : path) {
        const FatStatus opened = FindFolder(name, directory);
        const DriveStatus listed = opened == FatStatus::Ok ? ReadFolder(directory)
                                                           : Fail(opened == FatStatus::End ? DriveStatus::Failed
                                                                                           : DriveStatus::NotReady,
                                                                  opened == FatStatus::End ? ENOENT : EIO);
        if (listed != DriveStatus::Ok) {
            count = 0;
            return listed;
        }
    }
    folder = directory;
    inFolder = true;
    return DriveStatus::Ok;
}

DiskFacts ImageDrive::Facts() const
{
    DiskFacts facts;
    const DiskRef* disk = changer.Current();
    if (!volume.Mounted()) {
        facts.reason = reason;
        if (!facts.reason.empty())
            return facts;
        // The drive's description carries why its disk cannot be read, behind its name.
        const std::string named = disk != nullptr ? disk->Label() + ": " : std::string();
        if (disk != nullptr && describe.size() > named.size() && describe.compare(0, named.size(), named) == 0)
            facts.reason = describe.substr(named.size());
        return facts;
    }
    if (!diskFacts) {
        FatFacts read;
        if (volume.ReadFacts(read) != FatStatus::Ok)
            return facts;
        diskFacts = read;
    }
    const FatFacts& fat = *diskFacts;
    facts.format = "FAT" + std::to_string(static_cast<int>(volume.Geometry().type));
    facts.format.append(" ").append(source.Archival().empty() ? std::string_view("image") : source.Archival());
    if (!source.Compressed().empty())
        facts.format.append(", ").append(source.Compressed());
    facts.media = fat.media;
    facts.hasSerial = fat.hasSerial;
    facts.serial = fat.serial;
    facts.cylinders = fat.cylinders;
    facts.heads = fat.heads;
    facts.sectorsPerTrack = fat.sectorsPerTrack;
    facts.bytesPerSector = fat.bytesPerSector;
    facts.volume = true;
    facts.totalBytes = fat.totalBytes;
    facts.freeBytes = fat.freeBytes;
    return facts;
}

bool ImageDrive::ReadImage(const std::function<bool(std::span<const uint8_t>)>& sink)
{
    // The disk is read first when it has not been. An image whose volume cannot be read
    // (no FAT in it) still has its bytes.
    if (current == nullptr)
        (void)Rescan();
    if (current == nullptr)
        return false;
    std::vector<uint8_t> piece(64 * 1024);
    for (uint64_t offset = 0;;) {
        const uint64_t size = current->Size();
        if (offset >= size)
            return true;
        const auto part = std::span(piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), size - offset)));
        if (!current->ReadAt(offset, part)) {
            // A stream whose size was a bound learns its end by the read that passed it.
            if (current->SizeIsBound() || current->Size() >= size)
                return false;
            continue;
        }
        if (!sink(part))
            return false;
        offset += part.size();
    }
}

DriveStatus ImageDrive::Close(OpenFile& file)
{
    file.place = {};
    return DriveStatus::Ok;
}


}  // namespace platform::host
