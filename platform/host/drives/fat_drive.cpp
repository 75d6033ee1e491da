// The image drive: a DiskChanger picks the image at each use, a FatVolume reads it.
// Damage met in the image and an empty drive are the critical disk error (drive not
// ready); every change of the disk is refused as on a write-protected disk.
#include "platform/host/drives/fat_drive.h"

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
    file.fd.Close();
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

std::unique_ptr<DriveBackend> MakeImageBackend(const std::string& mapping, const DriveContext& context)
{
    if (!mapping.empty() && mapping.front() == '@') {
        const std::string list = mapping.substr(1);
        std::string text;
        std::vector<std::string> images;
        switch (ReadListFile(list, text)) {
        case ListRead::Read:
            images = ParseDiskList(text, FolderOf(list));
            if (images.size() > kMaxListImages) {
                images.clear();
                SayListRefused(context, mapping, "more than 4,096 images");
            }
            break;
        // A list that is missing, unreadable or no regular file is named by the machine's
        // check of its settings at start; the drive is an empty changer.
        case ListRead::Unreadable:
        case ListRead::NotRegular: break;
        case ListRead::TooLong: SayListRefused(context, mapping, "longer than 64 KiB"); break;
        }
        return std::make_unique<FatDrive>(DiskChanger(std::move(images), ChangerMode::NextOnKey), list, context);
    }
    if (!IsRegularFile(mapping.c_str()))
        return nullptr;
    return std::make_unique<FatDrive>(DiskChanger({mapping}, ChangerMode::Fixed), mapping, context);
}

}  // namespace platform::host
