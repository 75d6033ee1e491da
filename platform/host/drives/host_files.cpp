// The host file services of host_files.h. Takes the drive table and the events; the
// programs reach it through platform::FileServices.
#include "platform/host/drives/host_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/fcb_name.h"
#include "platform/fcb_record.h"
#include "platform/host/names/dir_stamp.h"

namespace platform::host {
namespace {

// The reserved bytes 24-31 of a block: a mark, then the search place or the open file.
constexpr uint8_t kSearchMark = 0x53;
constexpr uint8_t kOpenMark = 0x46;
constexpr size_t kNameBytes = std::tuple_size_v<DirName>;
constexpr uint8_t kOrdinaryHidden = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume;

bool Finds(const DirEntry& entry, bool extended, uint8_t attribute)
{
    const uint8_t a = entry.Attribute();
    if (!extended)
        return (a & kOrdinaryHidden) == 0;
    if (attribute == kAttrVolume)
        return (a & kAttrVolume) != 0;
    if ((a & kAttrVolume) != 0)
        return (attribute & kAttrVolume) != 0;
    return (a & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~attribute) == 0;
}

bool HasWildcards(const DirName& name)
{
    for (uint8_t c : name) {
        if (c == '?')
            return true;
    }
    return false;
}

}  // namespace

uint32_t DriveTable::ExistingMask() const
{
    uint32_t mask = 0;
    for (size_t i = 0; i < backends.size(); ++i) {
        if (backends[i])
            mask |= 1u << i;
    }
    return mask;
}

HostFiles::HostFiles(DriveTable& drives, HostRun& run, const uint64_t* keysRead, const CodePage* codePage)
    : drives(drives), run(run), keysRead(keysRead), codePage(codePage)
{
    transfer = defaultTransfer;
    for (size_t i = 0; i < slots.size(); ++i)
        slots[i].file.buffer = buffers[i];
}

void HostFiles::SetTransferAddress(std::span<uint8_t> area) { transfer = area; }

ParseResult HostFiles::ParseFileName(std::string_view text, Fcb& fcb)
{
    const ParseResult result = ParseFileNameText(text, drives.ExistingMask(), fcb);
    if (codePage != nullptr) {
        DirName name = fcb.Name();
        codePage->UpperAll(name);
        fcb.SetName(name);
    }
    return result;
}

int HostFiles::DriveIndex(uint8_t fcbDrive) const
{
    const int index = fcbDrive == 0 ? drives.current : fcbDrive - 1;
    if (index < 0 || index >= static_cast<int>(kDriveCount) || !drives.backends[static_cast<size_t>(index)])
        return -1;
    return index;
}

// True when the failure is a critical error (raised: the program either caught it or
// has ended by now).
bool HostFiles::Raise(size_t drive, DriveStatus status)
{
    if (status != DriveStatus::NotReady && status != DriveStatus::WriteProtected)
        return false;
    // A drive fails at once while a signal is held (a decode or a listing stops for it):
    // the signal is acted on first, so a program that does not catch it ends by it, and
    // one that catches Ctrl-C meets the disk error and then the Ctrl-C at its next
    // console operation.
    run.ActOnHeldSignals();
    run.RaiseDiskError(static_cast<char>('A' + drive),
                       status == DriveStatus::WriteProtected ? DiskErrorKind::WriteProtected : DiskErrorKind::NotReady,
                       Backend(drive).Describe(), Backend(drive).LastError());
    return true;
}

bool HostFiles::Rescan(size_t drive)
{
    run.BeforeFileOperation();
    const DriveStatus status = Backend(drive).Rescan();
    // Indexed at the first name looked up (FindEntry): a run that only searches, as a
    // catalogue does, sorts no names.
    indexStale[drive] = true;
    fresh[drive] = status == DriveStatus::Ok && keysRead != nullptr;
    keysAtScan[drive] = keysRead != nullptr ? *keysRead : 0;
    if (status == DriveStatus::Ok)
        return true;
    Raise(drive, status == DriveStatus::Failed ? DriveStatus::NotReady : status);
    return false;
}

bool HostFiles::FreshTable(size_t drive) const
{
    return fresh[drive] && *keysRead == keysAtScan[drive];
}

void HostFiles::IndexNames(size_t drive)
{
    const auto entries = Backend(drive).Entries();
    std::vector<uint32_t>& index = byName[drive];
    if (index.size() < entries.size())
        index.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        index[i] = static_cast<uint32_t>(i);
    const auto first = index.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(entries.size());
    std::sort(first, last, [&](uint32_t a, uint32_t b) {
        const int order = std::memcmp(entries[a].bytes.data(), entries[b].bytes.data(), kNameBytes);
        return order != 0 ? order < 0 : a < b;
    });
    indexed[drive] = entries.size();
}

// The first entry at `from` or after that an ordinary search would find under `pattern`.
// A name without wildcards is looked up in the name index; a pattern is matched in
// directory order.
int HostFiles::FindEntry(size_t drive, const DirName& pattern, size_t from)
{
    if (indexStale[drive] && !HasWildcards(pattern)) {
        IndexNames(drive);
        indexStale[drive] = false;
    }
    const auto entries = drives.backends[drive]->Entries();
    if (!HasWildcards(pattern) && indexed[drive] == entries.size()) {
        const auto first = byName[drive].begin();
        const auto last = first + static_cast<std::ptrdiff_t>(entries.size());
        const auto nameOf = [&](uint32_t i) { return entries[i].bytes.data(); };
        auto at = std::lower_bound(first, last, pattern, [&](uint32_t i, const DirName& name) {
            return std::memcmp(nameOf(i), name.data(), kNameBytes) < 0;
        });
        for (; at != last && std::memcmp(nameOf(*at), pattern.data(), kNameBytes) == 0; ++at) {
            if (*at >= from && Finds(entries[*at], false, 0))
                return static_cast<int>(*at);
        }
        return -1;
    }
    for (size_t i = from; i < entries.size(); ++i) {
        if (Finds(entries[i], false, 0) && NameMatches(pattern, entries[i].Name()))
            return static_cast<int>(i);
    }
    return -1;
}

void HostFiles::PutFound(size_t drive, const DirEntry& entry, SearchKind kind)
{
    std::array<uint8_t, kExtendedFoundEntrySize> found{};
    size_t n = 0;
    if (kind.extended) {
        found[0] = 0xFF;
        found[6] = kind.attribute;
        n = 7;
    }
    found[n++] = static_cast<uint8_t>(drive + 1);
    std::memcpy(&found[n], entry.bytes.data(), entry.bytes.size());
    n += entry.bytes.size();
    std::memcpy(transfer.data(), found.data(), std::min(n, transfer.size()));
}

SearchResult HostFiles::Search(Fcb& fcb, SearchKind kind, bool first)
{
    auto reserved = fcb.Reserved();
    size_t drive = 0;
    uint32_t next = 0;
    if (first) {
        const int index = DriveIndex(fcb.Drive());
        if (index < 0)
            return SearchResult::NoMatch;
        drive = static_cast<size_t>(index);
        if (FreshTable(drive))
            run.BeforeFileOperation();
        else if (!Rescan(drive))
            return SearchResult::DiskError;
    } else {
        if (reserved[0] != kSearchMark || reserved[1] >= kDriveCount || !drives.backends[reserved[1]])
            return SearchResult::NoMatch;
        drive = reserved[1];
        next = Get32(&reserved[2]);
        run.BeforeFileOperation();
    }
    const auto entries = Backend(drive).Entries();
    const DirName pattern = fcb.Name();
    for (size_t i = next; i < entries.size(); ++i) {
        if (Finds(entries[i], kind.extended, kind.attribute) && NameMatches(pattern, entries[i].Name())) {
            reserved[0] = kSearchMark;
            reserved[1] = static_cast<uint8_t>(drive);
            Put32(&reserved[2], static_cast<uint32_t>(i + 1));
            PutFound(drive, entries[i], kind);
            Backend(drive).NoteSearch(SearchStep::Found);
            return SearchResult::Found;
        }
    }
    reserved[0] = kSearchMark;
    reserved[1] = static_cast<uint8_t>(drive);
    Put32(&reserved[2], static_cast<uint32_t>(entries.size()));
    Backend(drive).NoteSearch(SearchStep::Ended);
    return SearchResult::NoMatch;
}

SearchResult HostFiles::SearchFirst(Fcb& fcb) { return Search(fcb, {}, true); }
SearchResult HostFiles::SearchNext(Fcb& fcb) { return Search(fcb, {}, false); }
SearchResult HostFiles::SearchFirst(ExtendedFcb& fcb) { return Search(fcb.fcb, {true, fcb.attribute}, true); }
SearchResult HostFiles::SearchNext(ExtendedFcb& fcb) { return Search(fcb.fcb, {true, fcb.attribute}, false); }

HostFiles::Slot* HostFiles::SlotOf(const Fcb& fcb)
{
    const auto reserved = fcb.Reserved();
    if (reserved[0] != kOpenMark || reserved[1] >= slots.size())
        return nullptr;
    Slot& slot = slots[reserved[1]];
    return slot.inUse && slot.generation == Get32(&reserved[2]) ? &slot : nullptr;
}

// A block opened again without a close gives its file back first, so that a program
// that reopens one block never runs out of slots.
HostFiles::Slot* HostFiles::FreeSlot(const Fcb& fcb)
{
    if (Slot* old = SlotOf(fcb)) {
        const DriveStatus status = Backend(old->drive).Close(old->file);
        if (status == DriveStatus::Failed && old->created)
            ReportLost(*old);
        old->inUse = false;
    }
    for (Slot& slot : slots) {
        if (!slot.inUse)
            return &slot;
    }
    return nullptr;
}

void HostFiles::Bind(Fcb& fcb, size_t slotIndex, size_t drive, const DirName& name)
{
    Slot& slot = slots[slotIndex];
    slot.inUse = true;
    slot.drive = static_cast<uint8_t>(drive);
    slot.name = name;
    slot.generation = ++generations;
    auto reserved = fcb.Reserved();
    reserved[0] = kOpenMark;
    reserved[1] = static_cast<uint8_t>(slotIndex);
    Put32(&reserved[2], slot.generation);
    StartRecords(fcb);
}

// The file as its user knows it: NAME.EXT (blanks dropped, in the host's text) and
// where it lies on the host.
void HostFiles::ReportLost(const Slot& slot)
{
    run.NoteLostOutput();
    std::array<uint8_t, 12> shown{};
    size_t length = 0;
    for (size_t i = 0; i < 8 && slot.name[i] != ' '; ++i)
        shown[length++] = slot.name[i];
    if (slot.name[8] != ' ')
        shown[length++] = '.';
    for (size_t i = 8; i < 11 && slot.name[i] != ' '; ++i)
        shown[length++] = slot.name[i];
    std::array<char, 12 * 3> utf8{};
    const CodePage& page = codePage != nullptr ? *codePage : DefaultCodePage();
    const size_t bytes = std::min(page.ToUtf8(std::span<const uint8_t>(shown.data(), length), utf8), utf8.size());
    const std::string_view nameExt(utf8.data(), bytes);
    const char drive[] = {static_cast<char>('A' + slot.drive), ':'};
    run.Warn({"drive ", std::string_view(drive, 2), " file ", nameExt, " (", Shortenable(Backend(slot.drive).FilePath(nameExt)),
                 "): written bytes did not fit when it was closed: ", std::strerror(Backend(slot.drive).LastError())});
}

FileResult HostFiles::Open(Fcb& fcb)
{
    run.BeforeFileOperation();
    const int index = DriveIndex(fcb.Drive());
    if (index < 0)
        return FileResult::Failed;
    const auto drive = static_cast<size_t>(index);
    // The table of the last search serves; a name it does not hold may have come since.
    int entry = FindEntry(drive, fcb.Name(), 0);
    if (entry < 0) {
        if (!Rescan(drive))
            return FileResult::DiskError;
        entry = FindEntry(drive, fcb.Name(), 0);
    }
    Slot* slot = entry < 0 ? nullptr : FreeSlot(fcb);
    if (slot == nullptr)
        return FileResult::Failed;
    slot->file = OpenFile{.fd = FileDescriptor(), .buffer = slot->file.buffer};
    const DriveStatus status = Backend(drive).Open(static_cast<size_t>(entry), slot->file);
    if (status != DriveStatus::Ok)
        return Raise(drive, status) ? FileResult::DiskError : FileResult::Failed;
    const DirEntry& found = Backend(drive).Entries()[static_cast<size_t>(entry)];
    slot->created = false;
    Bind(fcb, static_cast<size_t>(slot - slots.data()), drive, found.Name());
    fcb.SetFileSize(SizeField(slot->file.size));
    fcb.SetDate(found.Date());
    fcb.SetTime(found.Time());
    return FileResult::Done;
}

RecordRead HostFiles::ReadSequential(Fcb& fcb)
{
    run.BeforeFileOperation();
    Slot* slot = SlotOf(fcb);
    if (slot == nullptr)
        return RecordRead::EndOfFile;
    // A transfer area that holds a record takes it directly, with no copy between.
    RecordRead result = RecordRead::EndOfFile;
    if (transfer.size() >= 128) {
        result = Backend(slot->drive).ReadRecord(slot->file, transfer.first<128>());
    } else {
        std::array<uint8_t, 128> record{};
        result = Backend(slot->drive).ReadRecord(slot->file, record);
        if (result == RecordRead::Full || result == RecordRead::Partial)
            std::memcpy(transfer.data(), record.data(), transfer.size());
    }
    if (result == RecordRead::DiskError) {
        Raise(slot->drive, DriveStatus::NotReady);
        return RecordRead::DiskError;
    }
    if (result == RecordRead::Full || result == RecordRead::Partial)
        AdvanceSequential(fcb);
    return result;
}

FileResult HostFiles::Close(Fcb& fcb)
{
    run.BeforeFileOperation();
    Slot* slot = SlotOf(fcb);
    if (slot == nullptr)
        return FileResult::Failed;
    slot->inUse = false;
    fcb.Reserved()[0] = 0;
    fresh[slot->drive] = false;
    const DriveStatus status = Backend(slot->drive).Close(slot->file);
    if (slot->created)
        fcb.SetFileSize(SizeField(slot->file.size));
    if (status == DriveStatus::Ok)
        return FileResult::Done;
    if (Raise(slot->drive, status))
        return FileResult::DiskError;
    // The program was told of every write as done; the bytes that did not fit at the
    // last flush must not go unmentioned.
    if (slot->created && !slot->file.failureReported)
        ReportLost(*slot);
    return FileResult::Failed;
}

FileResult HostFiles::Delete(Fcb& fcb)
{
    const int index = DriveIndex(fcb.Drive());
    if (index < 0)
        return FileResult::Failed;
    const auto drive = static_cast<size_t>(index);
    if (!Rescan(drive))
        return FileResult::DiskError;
    bool deleted = false;
    for (int entry = FindEntry(drive, fcb.Name(), 0); entry >= 0;
         entry = FindEntry(drive, fcb.Name(), static_cast<size_t>(entry) + 1)) {
        fresh[drive] = false;
        const DriveStatus status = Backend(drive).Delete(static_cast<size_t>(entry));
        if (Raise(drive, status))
            return FileResult::DiskError;
        deleted = deleted || status == DriveStatus::Ok;
    }
    return deleted ? FileResult::Done : FileResult::Failed;
}

FileResult HostFiles::Create(Fcb& fcb)
{
    const int index = DriveIndex(fcb.Drive());
    if (index < 0 || HasWildcards(fcb.Name()))
        return FileResult::Failed;
    const auto drive = static_cast<size_t>(index);
    if (!Rescan(drive))
        return FileResult::DiskError;
    Slot* slot = FreeSlot(fcb);
    if (slot == nullptr)
        return FileResult::Failed;
    slot->file = OpenFile{.fd = FileDescriptor(), .buffer = slot->file.buffer};
    fresh[drive] = false;
    const DriveStatus status = Backend(drive).Create(fcb.Name(), slot->file);
    if (status != DriveStatus::Ok)
        return Raise(drive, status) ? FileResult::DiskError : FileResult::Failed;
    slot->created = true;
    Bind(fcb, static_cast<size_t>(slot - slots.data()), drive, fcb.Name());
    fcb.SetFileSize(0);
    const DirStamp now = StampFromHostTime(std::time(nullptr));
    fcb.SetDate(now.date);
    fcb.SetTime(now.time);
    return FileResult::Done;
}

void HostFiles::SetRandomRecordField(Fcb& fcb)
{
    SetRandomFromCurrent(fcb);
}

WriteResult HostFiles::RandomBlockWrite(Fcb& fcb, uint16_t count)
{
    run.BeforeFileOperation();
    Slot* slot = SlotOf(fcb);
    if (slot == nullptr || !slot->created)
        return WriteResult::DiskFull;
    const size_t bytes = static_cast<size_t>(count) * RecordSizeOf(fcb);
    if (bytes > transfer.size())
        return WriteResult::TransferAreaTooSmall;
    const uint64_t offset = RandomRecordOffset(fcb);
    fresh[slot->drive] = false;
    DriveBackend& backend = Backend(slot->drive);
    const WriteResult result = count == 0 ? backend.SetSize(slot->file, offset)
                                          : backend.Write(slot->file, offset, transfer.first(bytes));
    if (result == WriteResult::DiskError) {
        Raise(slot->drive, backend.LastError() == EROFS || backend.LastError() == EACCES || backend.LastError() == EPERM
                               ? DriveStatus::WriteProtected
                               : DriveStatus::NotReady);
        return result;
    }
    if (result != WriteResult::Done) {
        slot->file.failureReported = true;
        return result;
    }
    AdvanceRandom(fcb, count);
    fcb.SetFileSize(SizeField(slot->file.size));
    return WriteResult::Done;
}

void HostFiles::CloseAll()
{
    for (Slot& slot : slots) {
        if (!slot.inUse)
            continue;
        slot.inUse = false;
        if (Backend(slot.drive).Close(slot.file) != DriveStatus::Ok && slot.created && !slot.file.failureReported)
            ReportLost(slot);
    }
}

}  // namespace platform::host
