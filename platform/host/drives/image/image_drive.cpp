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
    if (changer.Changed())
        refusalSaid = false;
    if (changer.Changed() || !volume.Mounted()) {
        const DriveStatus inserted = Insert(*image);
        if (inserted != DriveStatus::Ok)
            return inserted;
    }
    return ReadRoot(*image);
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

DiskFacts ImageDrive::Facts() const
{
    DiskFacts facts;
    facts.reason = reason;
    return facts;
}

DriveStatus ImageDrive::Close(OpenFile& file)
{
    file.place = {};
    return DriveStatus::Ok;
}


}  // namespace platform::host
