// The member drive of member_drive.h: listing once per change of the file, short names
// by the host's alias rule, records from one forward stream per drive. Takes a path and
// a MemberSource; the drive factory makes it for CD-ROM images and archives of files.
#include "platform/host/drives/members/member_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/run/host_run.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {

namespace {

// True when `stored` is what AddFile keeps of `name`.
bool IsStoredName(std::string_view stored, std::string_view name)
{
    if (name.size() <= MemberList::kMaxNameBytes)
        return stored == name;
    constexpr size_t kHead = MemberList::kMaxNameBytes / 2;
    return stored.size() == MemberList::kMaxNameBytes && stored.substr(0, kHead) == name.substr(0, kHead) &&
           stored.substr(kHead) == name.substr(name.size() - (MemberList::kMaxNameBytes - kHead));
}

// The hash of what AddFile keeps of `name`, without making it.
size_t StoredNameHash(std::string_view name)
{
    size_t h = 1469598103934665603ull;
    auto add = [&h](std::string_view bytes) {
        for (char c : bytes)
            h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    };
    if (name.size() <= MemberList::kMaxNameBytes) {
        add(name);
    } else {
        constexpr size_t kHead = MemberList::kMaxNameBytes / 2;
        add(name.substr(0, kHead));
        add(name.substr(name.size() - (MemberList::kMaxNameBytes - kHead)));
    }
    return h;
}

}  // namespace

void MemberList::Clear()
{
    members.clear();
    pool.clear();
    std::fill(folderSlots.begin(), folderSlots.end(), uint32_t{0});
    folderCount = 0;
}

void MemberList::Release()
{
    // Assigning {} would keep the room; a vector made anew has none.
    Clear();
    members = std::vector<Member>();
    pool = std::vector<char>();
    folderSlots = std::vector<uint32_t>();
}

size_t MemberList::HeldBytes() const
{
    return members.capacity() * sizeof(Member) + pool.capacity() + folderSlots.capacity() * sizeof(uint32_t);
}

size_t MemberList::FolderSlot(std::string_view utf8Name) const
{
    const size_t mask = folderSlots.size() - 1;
    size_t i = StoredNameHash(utf8Name) & mask;
    while (folderSlots[i] != 0 && !IsStoredName(Name(folderSlots[i] - 1), utf8Name))
        i = (i + 1) & mask;
    return i;
}

void MemberList::GrowFolderSlots()
{
    std::vector<uint32_t> old(std::max<size_t>(64, 2 * folderSlots.size()), 0);
    old.swap(folderSlots);
    const size_t mask = folderSlots.size() - 1;
    for (uint32_t slot : old) {
        if (slot == 0)
            continue;
        size_t i = StoredNameHash(Name(slot - 1)) & mask;
        while (folderSlots[i] != 0)
            i = (i + 1) & mask;
        folderSlots[i] = slot;
    }
}

bool MemberList::AddFile(std::string_view utf8Name, const Member& member)
{
    if (members.size() >= kMaxMembers)
        return false;
    Member m = member;
    m.nameOffset = static_cast<uint32_t>(pool.size());
    if (utf8Name.size() <= kMaxNameBytes) {
        pool.insert(pool.end(), utf8Name.begin(), utf8Name.end());
    } else {
        constexpr size_t kHead = kMaxNameBytes / 2;
        constexpr size_t kTail = kMaxNameBytes - kHead;
        pool.insert(pool.end(), utf8Name.begin(), utf8Name.begin() + kHead);
        pool.insert(pool.end(), utf8Name.end() - kTail, utf8Name.end());
    }
    m.nameLength = static_cast<uint32_t>(pool.size() - m.nameOffset);
    members.push_back(m);
    return true;
}

bool MemberList::Keeps(std::string_view stored, std::string_view utf8Name) { return IsStoredName(stored, utf8Name); }

bool MemberList::AddFolder(std::string_view utf8Name, DirDate date, DirTime time, uint8_t attribute,
                           uint64_t locator, uint64_t extra)
{
    if (2 * (folderCount + 1) > folderSlots.size())
        GrowFolderSlots();
    const size_t slot = FolderSlot(utf8Name);
    if (folderSlots[slot] != 0)
        return true;
    Member folder;
    folder.attribute = static_cast<uint8_t>(kAttrDirectory | (attribute & (kAttrHidden | kAttrSystem)));
    folder.date = date;
    folder.time = time;
    folder.locator = locator;
    folder.extra = extra;
    const auto index = static_cast<uint32_t>(members.size());
    if (!AddFile(utf8Name, folder))
        return false;
    folderSlots[slot] = index + 1;
    ++folderCount;
    return true;
}

namespace {

// Every member drive of the thread, for the room their listings share, and the count of
// their uses. A tool that reads disks on several threads at once gets the room on each.
std::vector<MemberDrive*>& MemberDrives()
{
    thread_local std::vector<MemberDrive*> drives;
    return drives;
}
thread_local uint64_t uses = 0;

}  // namespace

MemberDrive::MemberDrive(std::string filePath, std::string drivesMapping, std::unique_ptr<MemberSource> memberSource,
                         const DriveContext& driveContext)
    : path(std::move(filePath)),
      mapping(std::move(drivesMapping)),
      source(std::move(memberSource)),
      context(driveContext),
      namer(context.codePage != nullptr ? *context.codePage : DefaultCodePage())
{
    MemberDrives().push_back(this);
}

MemberDrive::~MemberDrive() { std::erase(MemberDrives(), this); }

size_t MemberDrive::HeldBytes() const
{
    return members.HeldBytes() + entries.capacity() * sizeof(DirEntry) +
           sortedNames.capacity() * sizeof(std::string_view) + order.capacity() * sizeof(uint32_t) +
           names.capacity() * sizeof(DirName);
}

void MemberDrive::GiveBackListing()
{
    members.Release();
    entries = std::vector<DirEntry>();
    sortedNames = std::vector<std::string_view>();
    order = std::vector<uint32_t>();
    names = std::vector<DirName>();
    namer = ShortNamer(context.codePage != nullptr ? *context.codePage : DefaultCodePage());
    count = 0;
    listed = false;
    ++generation;
    streamToken = 0;
}

void MemberDrive::MakeRoomForListing()
{
    std::vector<MemberDrive*>& drives = MemberDrives();
    size_t others = 0;
    for (const MemberDrive* drive : drives)
        if (drive != this)
            others += drive->HeldBytes();
    while (others > kOtherListingsBytes) {
        MemberDrive* oldest = nullptr;
        for (MemberDrive* drive : drives)
            if (drive != this && drive->openFiles == 0 && drive->HeldBytes() > 0 &&
                (oldest == nullptr || drive->lastUse < oldest->lastUse))
                oldest = drive;
        if (oldest == nullptr)
            return;
        others -= oldest->HeldBytes();
        oldest->GiveBackListing();
    }
}

DriveStatus MemberDrive::Rescan()
{
    lastUse = ++uses;
    return Relist(true);
}

bool MemberDrive::Prime(HostFile&& opened)
{
    image = std::move(opened);
    return ListOpened(false) == DriveStatus::Ok;
}

DriveStatus MemberDrive::Relist(bool sayFailure)
{
    // The file is listed again only when it changed: a CD or an archive is read once
    // for all the searches of a session.
    const FileIdentity now = IdentityOf(path.c_str());
    if (!now.known) {
        listed = false;
        count = 0;
        return Fail(DriveStatus::NotReady, errno);
    }
    if (listed && now == listedIdentity)
        return DriveStatus::Ok;
    if (!image.Open(path.c_str())) {
        listed = false;
        count = 0;
        return Fail(DriveStatus::NotReady, errno != 0 ? errno : ENOENT);
    }
    return ListOpened(sayFailure);
}

DriveStatus MemberDrive::ListOpened(bool sayFailure)
{
    MakeRoomForListing();
    listed = false;
    count = 0;
    ++generation;
    streamToken = 0;
    members.Clear();
    if (!source->List(image, members)) {
        members.Clear();
        std::string_view why = source->ListFailure();
        if (why.empty())
            why = source->Disks().failure;
        if (why.empty())
            why = "its directory cannot be read (the file is damaged)";
        // A listing that a held signal cut short is no damage: nothing is said, and the
        // next use lists again.
        if (sayFailure && !why.empty() && !failureSaid && context.run != nullptr && !signals::SignalWaiting()) {
            context.run->WarnAboutMapping(context.letter, mapping, {"the disk cannot be read: ", why});
            failureSaid = true;
        }
        return Fail(DriveStatus::NotReady, source->ListError());
    }
    Name();
    listed = true;
    listedIdentity = image.Identity();
    return DriveStatus::Ok;
}

// Short names as for a host folder: the members' names in byte order get the plain
// 8.3 name or a numbered alias; the entries stay in the source's order.
void MemberDrive::Name()
{
    count = members.Size();
    order.resize(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [this](uint32_t a, uint32_t b) { return members.Name(a) < members.Name(b); });
    sortedNames.resize(count);
    names.resize(count);
    for (size_t i = 0; i < count; ++i)
        sortedNames[i] = members.Name(order[i]);
    namer.Assign({sortedNames.data(), count}, {names.data(), count});
    failureSaidOf.assign(count, false);
    entries.resize(std::max(entries.size(), count));
    for (size_t i = 0; i < count; ++i) {
        const Member& m = members[order[i]];
        DirEntry& entry = entries[order[i]];
        entry = DirEntry{};
        entry.SetName(names[i]);
        entry.SetAttribute(m.attribute);
        entry.SetTime(m.time);
        entry.SetDate(m.date);
        entry.SetSize((m.attribute & (kAttrDirectory | kAttrVolume)) != 0 ? 0 : SizeField(m.size));
    }
}

DriveStatus MemberDrive::Open(size_t index, OpenFile& file)
{
    if (index >= count || (entries[index].Attribute() & (kAttrDirectory | kAttrVolume)) != 0)
        return Fail(DriveStatus::Failed, ENOENT);
    file.fd.Close();
    file.size = members[index].size;
    file.readPosition = 0;
    file.bufferStart = 0;
    file.bufferLength = 0;
    const uint64_t token = nextToken++;
    // Word 4: the member's end has been checked (an empty member's at its first read).
    file.place = {static_cast<uint32_t>(index), generation, static_cast<uint32_t>(token),
                  static_cast<uint32_t>(token >> 32), 0, 0, 0, 0};
    ++openFiles;
    return DriveStatus::Ok;
}

bool MemberDrive::StartStream(size_t member, uint64_t token, uint64_t at, std::span<uint8_t> scratch)
{
    streamToken = 0;
    if (!source->Start(members, member)) {
        const std::string_view why = source->StartFailure();
        if (!why.empty() && context.run != nullptr && !failureSaidOf[member]) {
            context.run->WarnAboutMapping(context.letter, mapping,
                                          {"file ", members.Name(member), " cannot be read: ", why});
            failureSaidOf[member] = true;
        }
        return false;
    }
    streamToken = token;
    streamPosition = 0;
    streamEnded = false;
    if (at == 0)
        return true;
    if (source->Seek(at)) {
        streamPosition = at;
        return true;
    }
    // A compressed member is read forward from its start up to the byte wanted.
    while (streamPosition < at) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(scratch.size(), at - streamPosition));
        const ptrdiff_t got = signals::SignalWaiting() ? -1 : source->Read(scratch.first(want));
        if (got <= 0) {
            streamToken = 0;
            return false;
        }
        streamPosition += static_cast<uint64_t>(got);
    }
    return true;
}

// Reads the member's bytes from `at` into the open file's buffer, as many as it holds.
bool MemberDrive::Fill(OpenFile& file, uint64_t at)
{
    const uint64_t token = file.place[2] | (uint64_t{file.place[3]} << 32);
    if (streamToken != token || streamPosition != at || streamEnded) {
        if (!StartStream(file.place[0], token, at, file.buffer))
            return false;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(file.buffer.size(), file.size - at));
    size_t got = 0;
    while (got < want) {
        const ptrdiff_t n = source->Read(file.buffer.subspan(got, want - got));
        // Data that ends before the size the member claims is damage, not an end.
        if (n <= 0) {
            streamToken = 0;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    streamPosition += got;
    file.bufferStart = at;
    file.bufferLength = got;
    if (streamPosition == file.size) {
        if (!CheckEnd()) {
            file.bufferLength = 0;
            return false;
        }
        file.place[4] = 1;
    }
    return true;
}

// At the member's stated end its data must end too (one byte more is data its size
// hides) and the source's check must pass; the record that reaches the end fails
// otherwise. A check cut short by a signal ends the run here when the signal does.
bool MemberDrive::CheckEnd()
{
    streamEnded = true;
    uint8_t extra = 0;
    if (source->Read(std::span(&extra, 1)) == 0 && source->Finish())
        return true;
    streamToken = 0;
    if (context.run != nullptr)
        context.run->ActOnWaitingSignals();
    return false;
}

// An empty member is started at its first read, so that data its size hides, or a
// check that fails, is a read failure and not an empty file.
bool MemberDrive::CheckEmpty(OpenFile& file)
{
    const uint64_t token = file.place[2] | (uint64_t{file.place[3]} << 32);
    if (!StartStream(file.place[0], token, 0, file.buffer) || !CheckEnd())
        return false;
    file.place[4] = 1;
    return true;
}

RecordRead MemberDrive::ReadRecord(OpenFile& file, std::span<uint8_t, 128> record)
{
    if (file.place[1] != generation) {
        lastError = ESTALE;
        return RecordRead::ReadFailure;
    }
    if (file.readPosition >= file.size) {
        if (file.size == 0 && file.place[4] == 0 && !CheckEmpty(file)) {
            lastError = EIO;
            return RecordRead::ReadFailure;
        }
        return RecordRead::EndOfFile;
    }
    const uint64_t at = file.readPosition;
    const bool inBuffer = at >= file.bufferStart && at < file.bufferStart + file.bufferLength;
    if (!inBuffer && !Fill(file, at)) {
        lastError = EIO;
        return RecordRead::ReadFailure;
    }
    const size_t from = static_cast<size_t>(at - file.bufferStart);
    const size_t n = std::min(record.size(), file.bufferLength - from);
    std::memcpy(record.data(), file.buffer.data() + from, n);
    if (n < record.size() && at + n < file.size) {
        // The record runs over the buffer's end: the rest comes from the next fill.
        if (!Fill(file, at + n)) {
            lastError = EIO;
            return RecordRead::ReadFailure;
        }
        const size_t more = std::min(record.size() - n, file.bufferLength);
        std::memcpy(record.data() + n, file.buffer.data(), more);
        file.readPosition = at + n + more;
        if (n + more == record.size())
            return RecordRead::Full;
        std::memset(record.data() + n + more, 0, record.size() - n - more);
        return RecordRead::Partial;
    }
    file.readPosition = at + n;
    if (n == record.size())
        return RecordRead::Full;
    std::memset(record.data() + n, 0, record.size() - n);
    return RecordRead::Partial;
}

DriveStatus MemberDrive::Close(OpenFile& file)
{
    const uint64_t token = file.place[2] | (uint64_t{file.place[3]} << 32);
    if (token == streamToken)
        streamToken = 0;
    // A file this drive opened (each open has a token of its own, never 0).
    if (token != 0 && openFiles > 0)
        --openFiles;
    file.place = {};
    return DriveStatus::Ok;
}

std::optional<std::string_view> MemberSource::BelowFolder(std::string_view name, const CodePage* codePage) const
{
    std::string part;
    for (const std::string& want : folder) {
        // Separators and "." parts before a part name nothing, as at the top level.
        for (;;) {
            while (!name.empty() && (name.front() == '/' || name.front() == '\\'))
                name.remove_prefix(1);
            if (!name.starts_with("./") && !name.starts_with(".\\"))
                break;
            name.remove_prefix(2);
        }
        const size_t cut = name.find_first_of("/\\");
        if (cut == std::string_view::npos)
            return std::nullopt;
        if (codePage != nullptr)
            codePage->ToUtf8({reinterpret_cast<const uint8_t*>(name.data()), cut}, part);
        else
            part.assign(name.substr(0, cut));
        if (!MemberList::Keeps(want, part))
            return std::nullopt;
        name.remove_prefix(cut + 1);
    }
    return name;
}

DriveStatus MemberDrive::EnterFolder(std::span<const DirName> folderPath)
{
    if (folderPath.size() > kMaxFolderDepth)
        return Fail(DriveStatus::Failed, ENAMETOOLONG);
    // Each level costs a listing of the file: the walk starts again from the deepest
    // folder the path shares with the one entered last, so a walk of a whole tree lists
    // about twice a folder, not once a level of its path.
    size_t kept = 0;
    while (kept < folderPath.size() && kept < entered.size() && entered[kept].shortName == folderPath[kept])
        ++kept;
    entered.resize(kept);
    const auto enter = [this] {
        std::vector<std::string> names;
        for (const EnteredFolder& folder : entered)
            names.push_back(folder.name);
        source->SetFolder(std::move(names), entered.empty() ? Member{} : entered.back().member);
        listed = false;
        return Relist(true);
    };
    DriveStatus status = enter();
    for (size_t level = kept; level < folderPath.size() && status == DriveStatus::Ok; ++level) {
        size_t i = 0;
        while (i < count &&
               !((entries[i].Attribute() & kAttrDirectory) != 0 && entries[i].Name() == folderPath[level]))
            ++i;
        if (i == count) {
            // Back to the top level, which Rescan lists.
            entered.clear();
            source->SetFolder({}, Member{});
            listed = false;
            count = 0;
            return Fail(DriveStatus::Failed, ENOENT);
        }
        entered.push_back({folderPath[level], std::string(members.Name(i)), members[i]});
        status = enter();
    }
    return status;
}

MemberFacts MemberDrive::FactsOfMember(size_t index)
{
    if (!listed || index >= count || (entries[index].Attribute() & (kAttrDirectory | kAttrVolume)) != 0)
        return {};
    return source->StoredFacts(members, index);
}

DiskFacts MemberDrive::Facts() const
{
    DiskFacts facts;
    if (!listed) {
        // Why the file could not be listed, as its line on standard error says it.
        facts.reason = source->ListFailure();
        return facts;
    }
    facts.format = source->Format();
    for (size_t i = 0; i < count; ++i)
        if ((members[i].attribute & kAttrDirectory) == 0)
            facts.totalBytes += members[i].size;
    return facts;
}

}  // namespace platform::host
