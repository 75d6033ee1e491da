// A read-only drive whose files are the members of one host file: a CD-ROM image's root
// directory, or the top level of an archive of DOS files. A MemberSource lists the
// members (names, attribute, date and time words, sizes) and streams one member's bytes;
// the drive gives them their short names, serves 128-byte records through the open
// file's buffer and refuses every change as a write-protected disk does. The factory
// makes one for a mapping whose content is such an image or archive.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cerrno>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/read_only_drive.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/names/dir_stamp.h"
#include "platform/host/names/short_names.h"

namespace platform::host {

// One entry of the drive's directory as a source lists it. The name is UTF-8 (the
// source converts its own encoding), the short name comes from the host's alias rule.
struct Member {
    uint32_t nameOffset = 0;
    uint32_t nameLength = 0;
    uint8_t attribute = kAttrArchive;
    DirDate date = 0;
    DirTime time = 0;
    uint64_t size = 0;
    // The source's own place of the member (an extent index, an archive position).
    uint64_t locator = 0;
    uint64_t extra = 0;
};

// The members of one listing in the source's order. Bounded: a source that meets more
// than kMaxMembers top-level entries lists a disk that cannot be read.
class MemberList {
public:
    static constexpr size_t kMaxMembers = 65536;
    // A longer name keeps its first and last bytes (so its alias basis and extension
    // stay): a directory of the largest size costs at most 16 MiB of names.
    static constexpr size_t kMaxNameBytes = 255;

    void Clear();
    // Clears and gives back the room too.
    void Release();
    // The bytes the list holds.
    size_t HeldBytes() const;
    // Adds a file; false when the list is full.
    [[nodiscard]] bool AddFile(std::string_view utf8Name, const Member& member);
    // Adds the top-level folder `utf8Name` once (a later member of the same folder
    // changes nothing); false when the list is full.
    // `locator` and `extra` are the source's own place of the folder, if it keeps one
    // (a CD's directory extent).
    [[nodiscard]] bool AddFolder(std::string_view utf8Name, DirDate date, DirTime time, uint8_t attribute = 0,
                                 uint64_t locator = 0, uint64_t extra = 0);
    // Whether `stored` is what AddFile keeps of `utf8Name` (a long name's ends).
    static bool Keeps(std::string_view stored, std::string_view utf8Name);

    size_t Size() const { return members.size(); }
    const Member& operator[](size_t i) const { return members[i]; }
    std::string_view Name(size_t i) const
    {
        return {pool.data() + members[i].nameOffset, members[i].nameLength};
    }

private:
    // The slot of the folder `utf8Name` in `folderSlots`, or the empty slot where it
    // would go.
    size_t FolderSlot(std::string_view utf8Name) const;
    void GrowFolderSlots();

    std::vector<Member> members;
    std::vector<char> pool;
    // Open-addressing set of the folders by their stored names: each slot holds a
    // folder's index among members plus one, 0 when empty. It only grows, so relisting
    // an archive costs no allocation.
    std::vector<uint32_t> folderSlots;
    size_t folderCount = 0;
};

// Why a listing ended that met more top-level entries than a list holds.
inline constexpr std::string_view kListFull = "the archive holds more than 65,536 top-level entries";

// What stands behind one member drive: lists the members and streams their bytes.
class MemberSource {
public:
    virtual ~MemberSource() = default;
    // Lists the members afresh from `reader` (which stays valid until the next List).
    // False: the file is damaged or cannot be read, a disk that cannot be read.
    [[nodiscard]] virtual bool List(ImageReader& reader, MemberList& list) = 0;
    // The host's errno for the last List that gave false (the drive's critical error),
    // and a reason to say once on standard error beside it (else why the listing ended,
    // or that the file's directory cannot be read).
    [[nodiscard]] virtual int ListError() const { return EIO; }
    [[nodiscard]] virtual std::string_view ListFailure() const { return {}; }
    // Starts member `index` of the last list from its first byte. False: it cannot be
    // read (a method the source does not decode, an encrypted member, damage).
    [[nodiscard]] virtual bool Start(const MemberList& list, size_t index) = 0;
    // Why the last Start gave false when the member can never be read (an encrypted
    // member, a method not decoded), said once on standard error; none for damage.
    [[nodiscard]] virtual std::string_view StartFailure() const { return {}; }
    // Goes to byte `position` of the started member at once; false when the source can
    // only read forward (the drive then reads and drops the bytes before it).
    [[nodiscard]] virtual bool Seek(uint64_t) { return false; }
    // The next bytes of the started member into `out`: their count, 0 at the end of its
    // data, -1 on a failure.
    [[nodiscard]] virtual ptrdiff_t Read(std::span<uint8_t> out) = 0;
    // Called once the member's last byte has been read (for an empty member, once it has
    // been started), after the drive has seen its data end there: false when its check (a
    // CRC, a compressed stream's own check over the data that holds the member) does not
    // match, or could not be made.
    [[nodiscard]] virtual bool Finish() { return true; }
    // How the file was read, for a catalogue's facts ("zip", "CD-ROM image" ...), once
    // it has been listed.
    virtual std::string Format() const { return {}; }
    // What the archive states of file member `index` of the last list (its method, its
    // CRC-32), for a catalogue; none where the source keeps no such thing. It leaves a
    // member being read as it is.
    [[nodiscard]] virtual MemberFacts StoredFacts(const MemberList& list, size_t index)
    {
        static_cast<void>(list);
        static_cast<void>(index);
        return {};
    }

    // A look at the first bytes of every file member while listing (those inside
    // folders and those with names outside the top level included), for the drive
    // factory, which makes an archive holding a disk image a changer of its images from
    // this one listing: each member whose first bytes show a disk image, and each whose
    // bytes cannot be read at all, is kept as a disk (at most `maxDisks` of them, one
    // more is counted), in the archive's order, with why the listing ended early. Off by
    // default; a source that never holds images ignores it.
    struct FoundDisks {
        std::vector<ArchiveMember> members;
        size_t images = 0;    // members that show a disk image, kept or not
        size_t kept = 0;      // members met that would be disks, kept or not
        std::string failure;  // why the archive could not be listed to its end
    };
    void LookForImages(ImageLook look, size_t maxDisks = 0)
    {
        imageLook = look;
        maxKept = maxDisks;
    }
    const FoundDisks& Disks() const { return found; }
    bool ImageFound() const { return found.images > 0; }

    // The folder the next List lists, for a walk below the top level: the names of its
    // folders as the listings gave them (UTF-8), outermost first, and the innermost one's
    // member (its locator and extra); an empty path for the top level.
    void SetFolder(std::vector<std::string> path, const Member& innermost)
    {
        folder = std::move(path);
        folderMember = innermost;
    }

protected:
    // `name` (a member's path, its parts between '/' or '\') seen from the folder listed:
    // the rest of it below that folder, or none when the member lies outside it. Its
    // parts are in `codePage` (none: UTF-8), turned into UTF-8 as the listings name them.
    // At the top level the name itself, so a listing of the top level is as it always was.
    std::optional<std::string_view> BelowFolder(std::string_view name, const CodePage* codePage) const;
    bool InFolder() const { return !folder.empty(); }
    const Member& FolderMember() const { return folderMember; }

    bool Looking() const { return imageLook.On(); }
    // For the sources' List: a new listing has found nothing yet.
    void StartLook() { found = {}; }
    // Where to read the first bytes of a member of `size` bytes (0: not stated): empty
    // when no look is asked for or the member is smaller than any image (not looked at).
    std::span<uint8_t> LookRoom(uint64_t size)
    {
        if (!Looking())
            return {};
        return std::span(lookHead).first(static_cast<size_t>(std::min<uint64_t>(imageLook.bytes(size), lookHead.size())));
    }
    // The look at the `got` first bytes of `member` read into LookRoom: kept as a disk
    // when they show a disk image.
    void SawHead(size_t got, ArchiveMember&& member)
    {
        member.image = got > 0 && imageLook.isImage(std::span(lookHead).first(got), member.size);
        if (member.image) {
            ++found.images;
            Keep(std::move(member));
        }
    }
    // A member whose bytes cannot be read at all, kept as a disk that cannot be read.
    void SawUnreadable(ArchiveMember&& member, std::string_view problem)
    {
        if (!Looking())
            return;
        member.problem = problem;
        Keep(std::move(member));
    }
    // Why the listing ends before the archive's end, for the disks it found and for the
    // drive's line.
    void LookFailed(std::string_view why) { found.failure = why; }

private:
    void Keep(ArchiveMember&& member)
    {
        if (found.kept++ < maxKept) {
            if (member.name.size() > kMaxDiskNameBytes)
                member.name.resize(kMaxDiskNameBytes);
            found.members.push_back(std::move(member));
        }
    }

    std::vector<std::string> folder;
    Member folderMember;
    ImageLook imageLook;
    size_t maxKept = 0;
    FoundDisks found;
    std::array<uint8_t, 1024> lookHead{};
};

class MemberDrive final : public ReadOnlyDrive {
public:
    // `path` is the file the source reads; `mapping` names the drive in messages.
    MemberDrive(std::string path, std::string mapping, std::unique_ptr<MemberSource> source,
                const DriveContext& context);
    ~MemberDrive() override;
    MemberDrive(const MemberDrive&) = delete;
    MemberDrive& operator=(const MemberDrive&) = delete;

    // What the listings of every member drive of the process hold at once: before a drive
    // lists, the listings of the others are given back, least recently used first, until
    // they hold at most kOtherListingsBytes (a drive with an open file keeps its own);
    // a drive given back lists again at its next use. So every drive mapped at once to
    // an archive of 65,536 long names costs one listing, not one each.
    static constexpr size_t kOtherListingsBytes = size_t{4} << 20;
    // The bytes this drive's listing holds.
    size_t HeldBytes() const;

    [[nodiscard]] DriveStatus Rescan() override;
    // Lists `opened` (the drive's file, opened by the factory) now, as the first Rescan
    // would, but says nothing of a failure (the next Rescan tries again and says it);
    // true when it was listed. The drive factory lists a source once this way before it
    // keeps the drive, and the listing stands while the file stays as it was.
    [[nodiscard]] bool Prime(HostFile&& opened);
    std::span<const DirEntry> Entries() const override { return {entries.data(), count}; }
    [[nodiscard]] DriveStatus Open(size_t index, OpenFile& file) override;
    [[nodiscard]] RecordRead ReadRecord(OpenFile& file, std::span<uint8_t, 128> record) override;
    [[nodiscard]] DriveStatus Close(OpenFile& file) override;
    std::string_view Describe() const override { return mapping; }
    // A folder below the top level: the members whose paths lie in it (and the folders
    // their paths imply), a CD's subdirectory through its directory records. Rescan then
    // lists it while the file stays as it was.
    [[nodiscard]] DriveStatus EnterFolder(std::span<const DirName> path) override;
    DiskFacts Facts() const override;
    MemberFacts FactsOfMember(size_t index) override;

private:
    DriveStatus Relist(bool sayFailure);
    DriveStatus ListOpened(bool sayFailure);
    void MakeRoomForListing();
    void GiveBackListing();
    void Name();
    bool Fill(OpenFile& file, uint64_t at);
    bool StartStream(size_t member, uint64_t token, uint64_t at, std::span<uint8_t> scratch);
    bool CheckEnd();
    bool CheckEmpty(OpenFile& file);

    std::string path;
    std::string mapping;
    std::unique_ptr<MemberSource> source;
    DriveContext context;
    ShortNamer namer;
    HostFile image;
    FileIdentity listedIdentity;
    bool listed = false;
    bool failureSaid = false;
    uint32_t generation = 0;  // the listing an open file belongs to
    uint64_t nextToken = 1;   // each open gets its own, so the stream knows whose it is
    // The one member stream of the drive: whose it is and how far it has read.
    uint64_t streamToken = 0;
    uint64_t streamPosition = 0;
    bool streamEnded = false;
    size_t openFiles = 0;   // a drive with an open file keeps its listing
    uint64_t lastUse = 0;   // when it was last used, among all member drives
    MemberList members;
    // The folders of the last EnterFolder, outermost first.
    struct EnteredFolder {
        DirName shortName;
        std::string name;
        Member member;
    };
    std::vector<EnteredFolder> entered;
    size_t count = 0;
    // Only grow, so relisting an unchanged archive costs no allocation.
    std::vector<DirEntry> entries;
    std::vector<std::string_view> sortedNames;
    std::vector<uint32_t> order;
    std::vector<DirName> names;
    std::vector<bool> failureSaidOf;  // the members whose StartFailure was said, this listing
};

}  // namespace platform::host
