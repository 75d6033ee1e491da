// The in-memory file services: directory searches over a drive's raw entries, files
// opened, read, created and written through file control blocks, with the faults of
// the machine's plan. Program code reaches them through Services().files.
#include <algorithm>
#include <cstring>

#include "platform/fcb_name.h"
#include "platform/fcb_record.h"
#include "platform/memory/machine_state.h"

namespace platform::memory {
namespace {

constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kLongName = 0x0F;
constexpr uint8_t kSearchMark = 'S';
constexpr uint8_t kOpenMark = 'O';
constexpr size_t kRecordBytes = 128;
// A file may not grow beyond this, so a far random record cannot exhaust the host.
constexpr uint64_t kDiskCapacity = 32u << 20;

// Which entries a search may find: an ordinary block, or an extended block with its
// attribute byte.
struct SearchFilter {
    bool extended = false;
    uint8_t attribute = 0;
};

bool Visible(uint8_t entryAttr, SearchFilter filter)
{
    if (entryAttr == kLongName)
        return false;
    if (!filter.extended)
        return (entryAttr & (kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory)) == 0;
    if (filter.attribute == kAttrVolume)
        return (entryAttr & kAttrVolume) != 0;
    if ((entryAttr & kAttrVolume) != 0)
        return false;
    const uint8_t special = entryAttr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~filter.attribute) == 0;
}

// The place of the first live entry at or after `from` that the filter lets through
// and the pattern matches; -1 at the end of the directory.
long FindEntry(const MemoryDrive& drive, size_t from, const DirName& pattern, SearchFilter filter)
{
    for (size_t i = from; i < drive.entries.size(); ++i) {
        const DirEntry& e = drive.entries[i].entry;
        if (e.bytes[0] == kEndOfDirectory)
            return -1;
        if (e.bytes[0] != kDeleted && Visible(e.Attribute(), filter) && NameMatches(pattern, e.Name()))
            return static_cast<long>(i);
    }
    return -1;
}

// The block's reserved bytes: a mark (searched or open), the drive, and the place in
// the directory (the next entry to look at, or the open file's entry).
struct BlockPlace {
    uint8_t mark = 0;
    uint8_t drive = 0;
    uint32_t index = 0;
};

BlockPlace GetPlace(const Fcb& fcb)
{
    const auto r = fcb.Reserved();
    return {r[0], r[1], Get32(&r[2])};
}

void SetPlace(Fcb& fcb, BlockPlace place)
{
    auto r = fcb.Reserved();
    std::fill(r.begin(), r.end(), uint8_t{0});
    r[0] = place.mark;
    r[1] = place.drive;
    Put32(&r[2], place.index);
}

bool HasWildcard(const DirName& name)
{
    return std::find(name.begin(), name.end(), uint8_t{'?'}) != name.end();
}

void FillOpenBlock(Fcb& fcb, const DirEntry& entry, uint8_t drive, uint32_t index)
{
    fcb.SetFileSize(entry.Size());
    fcb.SetDate(entry.Date());
    fcb.SetTime(entry.Time());
    StartRecords(fcb);
    SetPlace(fcb, {kOpenMark, drive, index});
}

// The file an open block stands for, found again by name if the directory moved.
MemoryFile* OpenFile(MachineState& s, Fcb& fcb)
{
    BlockPlace place = GetPlace(fcb);
    if (place.mark != kOpenMark || place.drive >= kDriveCount || !s.drives[place.drive])
        return nullptr;
    MemoryDrive& drive = *s.drives[place.drive];
    const DirName name = fcb.Name();
    if (place.index < drive.entries.size() && drive.entries[place.index].entry.Name() == name)
        return &drive.entries[place.index];
    const long found = FindEntry(drive, 0, name, {});
    if (found < 0)
        return nullptr;
    place.index = static_cast<uint32_t>(found);
    SetPlace(fcb, place);
    return &drive.entries[static_cast<size_t>(found)];
}

MemoryDrive* DriveOfOpenBlock(MachineState& s, const Fcb& fcb)
{
    const BlockPlace place = GetPlace(fcb);
    if (place.mark == kOpenMark && place.drive < kDriveCount && s.drives[place.drive])
        return &*s.drives[place.drive];
    return DriveOfField(s, fcb.Drive());
}

// One search step on the block: from the place it names, report the next entry.
SearchResult SearchFrom(MachineState& s, Fcb& fcb, BlockPlace place, SearchFilter filter)
{
    MemoryDrive& drive = *s.drives[place.drive];
    const long found = FindEntry(drive, place.index, fcb.Name(), filter);
    if (found < 0) {
        SetPlace(fcb, {kSearchMark, place.drive, static_cast<uint32_t>(drive.entries.size())});
        return SearchResult::NoMatch;
    }
    const DirEntry& entry = drive.entries[static_cast<size_t>(found)].entry;
    SetPlace(fcb, {kSearchMark, place.drive, static_cast<uint32_t>(found + 1)});
    const size_t header = filter.extended ? kExtendedFoundEntrySize - kFoundEntrySize : 0;
    if (s.transferArea.size() >= header + kFoundEntrySize) {
        uint8_t* out = s.transferArea.data();
        if (filter.extended) {
            std::fill(out, out + header, uint8_t{0});
            out[0] = 0xFF;
            out[header - 1] = entry.Attribute();
        }
        out[header] = static_cast<uint8_t>(place.drive + 1);
        std::memcpy(out + header + 1, entry.bytes.data(), entry.bytes.size());
    }
    return SearchResult::Found;
}

// A search-next goes on where the first search left; a block never searched has no place.
MemoryDrive* DriveOfSearchBlock(MachineState& s, BlockPlace place)
{
    if (place.mark != kSearchMark || place.drive >= kDriveCount || !s.drives[place.drive])
        return nullptr;
    return &*s.drives[place.drive];
}

SearchResult Search(MachineState& s, Fcb& fcb, SearchFilter filter, bool first)
{
    if (s.ended)
        return SearchResult::NoMatch;
    BlockPlace place = GetPlace(fcb);
    MemoryDrive* drive = first ? DriveOfField(s, fcb.Drive()) : DriveOfSearchBlock(s, place);
    if (RaisesDiskError(s, drive, DiskAccess::Read))
        return SearchResult::DiskError;
    if (drive == nullptr)
        return SearchResult::NoMatch;
    if (first)
        place = {kSearchMark, static_cast<uint8_t>(DriveIndexOfField(s, fcb.Drive())), 0};
    return SearchFrom(s, fcb, place, filter);
}

// Writes `bytes` at `offset`, a gap before it filled with NUL; keeps the size field.
void PutBytes(MemoryFile& file, uint64_t offset, const uint8_t* bytes, size_t n)
{
    if (file.contents.size() < offset + n)
        file.contents.resize(static_cast<size_t>(offset + n), '\0');
    std::memcpy(file.contents.data() + offset, bytes, n);
    file.entry.SetSize(static_cast<uint32_t>(file.contents.size()));
}

// How many of `wanted` bytes at `offset` the fault plan and the disk still take.
size_t BytesThatFit(const MachineState& s, uint64_t offset, size_t wanted)
{
    uint64_t room = offset < kDiskCapacity ? kDiskCapacity - offset : 0;
    if (s.faults.writeFailAfterBytes >= 0) {
        const long left = std::max(0L, s.faults.writeFailAfterBytes - s.bytesWritten);
        room = std::min<uint64_t>(room, static_cast<uint64_t>(left));
    }
    return static_cast<size_t>(std::min<uint64_t>(room, wanted));
}

}  // namespace

void MemoryFiles::SetTransferAddress(std::span<uint8_t> area) { s.transferArea = area; }

ParseResult MemoryFiles::ParseFileName(std::string_view text, Fcb& fcb)
{
    return ParseFileNameText(text, ExistingDriveMask(s), fcb);
}

SearchResult MemoryFiles::SearchFirst(Fcb& fcb) { return Search(s, fcb, {}, true); }
SearchResult MemoryFiles::SearchNext(Fcb& fcb) { return Search(s, fcb, {}, false); }

SearchResult MemoryFiles::SearchFirst(ExtendedFcb& fcb)
{
    return Search(s, fcb.fcb, {true, fcb.attribute}, true);
}

SearchResult MemoryFiles::SearchNext(ExtendedFcb& fcb)
{
    return Search(s, fcb.fcb, {true, fcb.attribute}, false);
}

FileResult MemoryFiles::Open(Fcb& fcb)
{
    if (s.ended)
        return FileResult::Failed;
    MemoryDrive* drive = DriveOfField(s, fcb.Drive());
    if (RaisesDiskError(s, drive, DiskAccess::Read))
        return FileResult::DiskError;
    const DirName name = fcb.Name();
    if (drive == nullptr || HasWildcard(name))
        return FileResult::Failed;
    const long found = FindEntry(*drive, 0, name, {});
    if (found < 0)
        return FileResult::Failed;
    const auto driveIndex = static_cast<uint8_t>(DriveIndexOfField(s, fcb.Drive()));
    FillOpenBlock(fcb, drive->entries[static_cast<size_t>(found)].entry, driveIndex,
                  static_cast<uint32_t>(found));
    return FileResult::Done;
}

RecordRead MemoryFiles::ReadSequential(Fcb& fcb)
{
    if (s.ended)
        return RecordRead::EndOfFile;
    if (RaisesDiskError(s, DriveOfOpenBlock(s, fcb), DiskAccess::Read))
        return RecordRead::DiskError;
    ++s.sequentialReads;
    MemoryFile* file = OpenFile(s, fcb);
    if (file == nullptr || s.sequentialReads == s.faults.readFailAtRecord ||
        s.transferArea.size() < kRecordBytes)
        return RecordRead::ReadFailure;
    const uint64_t offset = uint64_t{CurrentRecordNumber(fcb)} * kRecordBytes;
    if (offset >= file->contents.size())
        return RecordRead::EndOfFile;
    const size_t n = std::min<uint64_t>(kRecordBytes, file->contents.size() - offset);
    std::memcpy(s.transferArea.data(), file->contents.data() + offset, n);
    std::fill(s.transferArea.begin() + static_cast<long>(n), s.transferArea.begin() + kRecordBytes,
              uint8_t{0});
    AdvanceSequential(fcb);
    return n == kRecordBytes ? RecordRead::Full : RecordRead::Partial;
}

FileResult MemoryFiles::Close(Fcb& fcb)
{
    if (s.ended)
        return FileResult::Failed;
    if (RaisesDiskError(s, DriveOfOpenBlock(s, fcb), DiskAccess::Read))
        return FileResult::DiskError;
    if (GetPlace(fcb).mark != kOpenMark)
        return FileResult::Failed;
    SetPlace(fcb, {});
    return FileResult::Done;
}

FileResult MemoryFiles::Delete(Fcb& fcb)
{
    if (s.ended)
        return FileResult::Failed;
    MemoryDrive* drive = DriveOfField(s, fcb.Drive());
    if (RaisesDiskError(s, drive, DiskAccess::Write))
        return FileResult::DiskError;
    if (drive == nullptr)
        return FileResult::Failed;
    // A deleted entry keeps its place (marked E5h), so searches under way stay valid.
    bool deleted = false;
    for (long i = FindEntry(*drive, 0, fcb.Name(), {}); i >= 0;
         i = FindEntry(*drive, static_cast<size_t>(i) + 1, fcb.Name(), {})) {
        MemoryFile& file = drive->entries[static_cast<size_t>(i)];
        file.entry.bytes[0] = kDeleted;
        file.contents.clear();
        deleted = true;
    }
    return deleted ? FileResult::Done : FileResult::Failed;
}

FileResult MemoryFiles::Create(Fcb& fcb)
{
    if (s.ended)
        return FileResult::Failed;
    MemoryDrive* drive = DriveOfField(s, fcb.Drive());
    if (RaisesDiskError(s, drive, DiskAccess::Write))
        return FileResult::DiskError;
    const DirName name = fcb.Name();
    if (drive == nullptr || HasWildcard(name))
        return FileResult::Failed;
    long found = FindEntry(*drive, 0, name, {true, kAttrHidden | kAttrSystem});
    if (found < 0) {
        // A new entry goes where the directory ends: before its end mark, if it has one.
        auto end = std::find_if(drive->entries.begin(), drive->entries.end(),
                                [](const MemoryFile& f) { return f.entry.bytes[0] == kEndOfDirectory; });
        found = end - drive->entries.begin();
        drive->entries.insert(end, MemoryFile{});
    }
    MemoryFile& file = drive->entries[static_cast<size_t>(found)];
    file = MemoryFile{};
    file.entry.SetName(name);
    file.entry.SetAttribute(kAttrArchive);
    const Date today = s.drivesAndDate.Today();
    file.entry.SetDate(PackDate(today.year, today.month, today.day));
    const auto driveIndex = static_cast<uint8_t>(DriveIndexOfField(s, fcb.Drive()));
    FillOpenBlock(fcb, file.entry, driveIndex, static_cast<uint32_t>(found));
    return FileResult::Done;
}

void MemoryFiles::SetRandomRecordField(Fcb& fcb)
{
    SetRandomFromCurrent(fcb);
}

WriteResult MemoryFiles::RandomBlockWrite(Fcb& fcb, uint16_t count)
{
    if (s.ended)
        return WriteResult::DiskFull;
    if (RaisesDiskError(s, DriveOfOpenBlock(s, fcb), DiskAccess::Write))
        return WriteResult::DiskError;
    MemoryFile* file = OpenFile(s, fcb);
    if (file == nullptr)
        return WriteResult::DiskFull;
    const uint16_t recordSize = RecordSizeOf(fcb);
    const size_t wanted = size_t{count} * recordSize;
    if (s.transferArea.size() < wanted)
        return WriteResult::TransferAreaTooSmall;
    const uint64_t offset = RandomRecordOffset(fcb);
    if (count == 0) {
        // A count of 0 sets the file's size to the random record's place.
        if (offset > kDiskCapacity)
            return WriteResult::DiskFull;
        file->contents.resize(static_cast<size_t>(offset), '\0');
        file->entry.SetSize(static_cast<uint32_t>(offset));
        fcb.SetFileSize(static_cast<uint32_t>(offset));
        AdvanceRandom(fcb, 0);
        return WriteResult::Done;
    }
    const size_t n = BytesThatFit(s, offset, wanted);
    if (n > 0)
        PutBytes(*file, offset, s.transferArea.data(), n);
    s.bytesWritten += static_cast<long>(n);
    fcb.SetFileSize(file->entry.Size());
    AdvanceRandom(fcb, static_cast<uint32_t>(n / recordSize));
    return n == wanted ? WriteResult::Done : WriteResult::DiskFull;
}

}  // namespace platform::memory
