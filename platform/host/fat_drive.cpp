// The image drive: a DiskChanger picks the image at each use, a FatVolume reads it.
// Damage met in the image and an empty drive are the critical disk error (drive not
// ready); every change of the disk is refused as on a write-protected disk.
#include "platform/host/fat_drive.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::host {
namespace {

// FatFile kept in the open file's `place` words.
constexpr size_t kPlaceWords = 5;
// The build stops here if `place` ever has fewer words than a FatFile needs; without it a kept
// file would lose fields.
static_assert(kPlaceWords <= std::tuple_size_v<decltype(OpenFile::place)>);

void Store(const FatFile& f, OpenFile& file)
{
    // The order of the words is a contract with Load, which takes indexes 0 to 4; the last three
    // words are unused and zeroed.
    file.place = {f.firstCluster, f.size, f.cluster, f.clusterIndex, f.generation, 0, 0, 0};
}

FatFile Load(const OpenFile& file)
{
    return {file.place[0], file.place[1], file.place[2], file.place[3], file.place[4]};
}

// The whole list file, or none when it cannot be read. Lists are short text files.
bool ReadListFile(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t got = 0;
    // The loop ends with 0 at the end of the file or below 0 on an error other than EINTR, which
    // is what the return value tests. After an error `text` may hold the part already read.
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return got == 0;
}

}  // namespace

FatDrive::FatDrive(DiskChanger diskChanger, std::string drivesMapping, const DriveContext& driveContext)
    : changer(std::move(diskChanger)), mapping(std::move(drivesMapping)), context(driveContext)
{
    describe = mapping;
    entries.reserve(512);
}

DriveStatus FatDrive::Fail(DriveStatus status, int error)
{
    lastError = error;
    return status;
}

// The count drops to 0 first, so a scan that fails lists no files. With no key counter in the
// context the changer is given 0. While the same image stays mounted, only its root directory is
// read again.
DriveStatus FatDrive::Rescan()
{
    count = 0;
    const std::string* image = changer.Use(context.keysRead != nullptr ? *context.keysRead : 0);
    if (image == nullptr) {
        volume.Unmount();
        imageFile.Close();
        describe = mapping;
        return Fail(DriveStatus::NotReady, ENOMEDIUM);
    }
    // The second test retries an image that failed to open: the volume is still unmounted then,
    // even when the changer reports no change.
    if (changer.Changed() || !volume.Mounted()) {
        const DriveStatus inserted = Insert(*image);
        if (inserted != DriveStatus::Ok)
            return inserted;
    }
    return ReadRoot();
}

DriveStatus FatDrive::Insert(const std::string& image)
{
    volume.Unmount();
    // Set before the image is opened, so that a failure is described by the image and not by the
    // mapping.
    describe = image;
    if (!imageFile.Open(image.c_str()))
        return Fail(DriveStatus::NotReady, errno != 0 ? errno : ENOENT);
    switch (volume.Mount(imageFile)) {
    case MountResult::Mounted: return DriveStatus::Ok;
    case MountResult::ReadFailed: return Fail(DriveStatus::NotReady, EIO);
    case MountResult::NotFat:
    case MountResult::GptDisk: break;
    }
    return Fail(DriveStatus::NotReady, EMEDIUMTYPE);
}

// Entries are packed: with slots 0 and 2 in use and slot 1 not, they land at indexes 0 and 1 and
// `count` ends at 2. Damage discards the entries already taken, so no partial directory is shown.
DriveStatus FatDrive::ReadRoot()
{
    DirEntry entry;
    for (uint32_t slot = 0;; ++slot) {
        const FatStatus status = volume.ReadRootEntry(slot, entry);
        if (status == FatStatus::End)
            return DriveStatus::Ok;
        if (status == FatStatus::Damaged) {
            count = 0;
            return Fail(DriveStatus::NotReady, EIO);
        }
        if (PrepareEntry(entry) != EntryKind::InUse)
            continue;
        // The vector never shrinks between scans, so elements from `count` on may be left from an
        // earlier one; `count` alone bounds the valid ones.
        if (count == entries.size())
            entries.push_back(entry);
        else
            entries[count] = entry;
        ++count;
    }
}

DriveStatus FatDrive::Open(size_t index, OpenFile& file)
{
    if (index >= count || (entries[index].Attribute() & (kAttrDirectory | kAttrVolume)) != 0)
        return Fail(DriveStatus::Failed, ENOENT);
    FatFile opened;
    if (volume.OpenFile(entries[index], opened) != FatStatus::Ok)
        return Fail(DriveStatus::NotReady, EIO);
    // No host descriptor belongs to the file; its reads go through the volume with the state kept
    // in `place`.
    file.fd = -1;
    file.size = opened.size;
    file.readPosition = 0;
    Store(opened, file);
    return DriveStatus::Ok;
}

RecordRead FatDrive::ReadRecord(OpenFile& file, std::span<uint8_t, 128> record)
{
    // After a partial last record the position is the file's size, inside that record.
    if (file.readPosition >= file.size)
        return RecordRead::EndOfFile;
    FatFile f = Load(file);
    // A file of 300 bytes gives records 0, 1 and 2; after the third, the position is min(384, 300)
    // = 300 and the next call reports the end. A failed read leaves the position, so the same
    // record is tried again.
    const uint64_t number = file.readPosition / record.size();
    const RecordRead result = volume.ReadRecord(f, static_cast<uint32_t>(number), record);
    Store(f, file);
    if (result == RecordRead::Full || result == RecordRead::Partial)
        file.readPosition = std::min<uint64_t>((number + 1) * record.size(), file.size);
    if (result == RecordRead::DiskError)
        lastError = EIO;
    return result;
}

DriveStatus FatDrive::Create(const DirName&, OpenFile&) { return Fail(DriveStatus::WriteProtected, EROFS); }

WriteResult FatDrive::Write(OpenFile&, uint64_t, std::span<const uint8_t>)
{
    // The result says only that the disk failed; EROFS carries the reason.
    lastError = EROFS;
    return WriteResult::DiskError;
}

WriteResult FatDrive::SetSize(OpenFile&, uint64_t)
{
    lastError = EROFS;
    return WriteResult::DiskError;
}

DriveStatus FatDrive::Close(OpenFile& file)
{
    file.place = {};
    return DriveStatus::Ok;
}

DriveStatus FatDrive::Delete(size_t) { return Fail(DriveStatus::WriteProtected, EROFS); }

// A mapping such as "@set.lst" names a list of images. A list that cannot be read still makes a
// drive, one without images. Any other mapping must be a regular file, or null is returned.
std::unique_ptr<DriveBackend> MakeImageBackend(const std::string& mapping, const DriveContext& context)
{
    if (!mapping.empty() && mapping.front() == '@') {
        const std::string list = mapping.substr(1);
        std::string text;
        std::vector<std::string> images;
        if (ReadListFile(list, text))
            images = ParseDiskList(text, FolderOf(list));
        return std::make_unique<FatDrive>(DiskChanger(std::move(images), ChangerMode::NextOnKey), list, context);
    }
    if (!IsRegularFile(mapping.c_str()))
        return nullptr;
    return std::make_unique<FatDrive>(DiskChanger({mapping}, ChangerMode::Fixed), mapping, context);
}

}  // namespace platform::host
