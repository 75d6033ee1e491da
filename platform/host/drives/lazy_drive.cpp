// The drive made at its first use, of lazy_drive.h. Takes the mapping and the drive's
// context; every operation goes to the real drive once it is made.
#include "platform/host/drives/lazy_drive.h"

#include <cerrno>

#include "platform/host/drives/drive_factory.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {

LazyDrive::LazyDrive(std::string drivesMapping, const DriveContext& driveContext)
    : mapping(std::move(drivesMapping)), context(driveContext), list(!mapping.empty() && mapping.front() == '@')
{
    if (list)
        lines = ReadDiskListLines(mapping, context);
}

DriveBackend* LazyDrive::Real()
{
    if (real != nullptr)
        return real.get();
    std::unique_ptr<DriveBackend> made =
        list ? MakeListDrive(mapping, lines, context) : MakeDriveBackend(mapping, context);
    // A listing stopped by a held signal would stand for the archive as if it ended
    // there: the drive is made again at the next use instead.
    if (signals::SignalWaiting()) {
        lastError = EINTR;
        return nullptr;
    }
    real = std::move(made);
    return real.get();
}

DriveStatus LazyDrive::Rescan()
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->Rescan() : DriveStatus::NotReady;
}

std::span<const DirEntry> LazyDrive::Entries() const
{
    return real != nullptr ? real->Entries() : std::span<const DirEntry>();
}

DriveStatus LazyDrive::Open(size_t index, OpenFile& file)
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->Open(index, file) : DriveStatus::NotReady;
}

RecordRead LazyDrive::ReadRecord(OpenFile& file, std::span<uint8_t, 128> record)
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->ReadRecord(file, record) : RecordRead::DiskError;
}

DriveStatus LazyDrive::Create(const DirName& name, OpenFile& file)
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->Create(name, file) : DriveStatus::NotReady;
}

WriteResult LazyDrive::Write(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes)
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->Write(file, offset, bytes) : WriteResult::DiskError;
}

WriteResult LazyDrive::SetSize(OpenFile& file, uint64_t size)
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->SetSize(file, size) : WriteResult::DiskError;
}

DriveStatus LazyDrive::Close(OpenFile& file)
{
    // A file is only ever open on a drive that was made.
    return real != nullptr ? real->Close(file) : DriveStatus::Ok;
}

DriveStatus LazyDrive::Delete(size_t index)
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->Delete(index) : DriveStatus::NotReady;
}

std::string_view LazyDrive::Describe() const { return real != nullptr ? real->Describe() : std::string_view(mapping); }

int LazyDrive::LastError() const { return real != nullptr ? real->LastError() : lastError; }

std::string LazyDrive::FilePath(std::string_view nameExt) const
{
    return real != nullptr ? real->FilePath(nameExt) : mapping;
}

DriveStatus LazyDrive::EnterFolder(std::span<const DirName> path)
{
    DriveBackend* drive = Real();
    return drive != nullptr ? drive->EnterFolder(path) : DriveStatus::NotReady;
}

void LazyDrive::NoteSearch(SearchStep step)
{
    // A search runs only on a drive that was made.
    if (real != nullptr)
        real->NoteSearch(step);
}

DiskFacts LazyDrive::Facts() const { return real != nullptr ? real->Facts() : DiskFacts{}; }

MemberFacts LazyDrive::FactsOfMember(size_t index) { return real != nullptr ? real->FactsOfMember(index) : MemberFacts{}; }

bool LazyDrive::ReadImage(const std::function<bool(std::span<const uint8_t>)>& sink)
{
    DriveBackend* drive = Real();
    return drive != nullptr && drive->ReadImage(sink);
}

}  // namespace platform::host
