// The disk changer of an image drive: which disk is in the drive at each use. A list
// drive (ZDOS_x=@FILE) or an archive of images takes its next disk once the console has
// read a key since the drive's last use; a plain image drive always holds its one image.
// A disk is an image file or a member of an archive. The image drive calls Use at each
// rescan; disk_list.h reads a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/bytes/host_file.h"

namespace platform::host {

// One disk of a changer: an image file, or an image member of an archive. The disks of
// one archive share one copy of its path, so a changer of 16,384 members of an archive
// named by a long path holds that path once, and each disk's own name is bounded by
// kMaxDiskNameBytes.
struct DiskRef {
    using SharedPath = std::shared_ptr<const std::string>;

    DiskRef(std::string file) : path(std::make_shared<const std::string>(std::move(file))) {}  // NOLINT: a list line is a disk
    DiskRef(const char* file) : DiskRef(std::string(file)) {}  // NOLINT
    DiskRef(SharedPath archive, ArchiveKind kind, ArchiveMember member, FileIdentity listed = {})
        : path(std::move(archive)), kind(kind), member(std::move(member)), listed(listed)
    {
    }
    DiskRef(std::string archive, ArchiveKind kind, ArchiveMember member, FileIdentity listed = {})
        : DiskRef(std::make_shared<const std::string>(std::move(archive)), kind, std::move(member), listed)
    {
    }
    // The image file, or the archive.
    const std::string& Path() const { return *path; }
    // How lines name the disk: the file, or ARCHIVE(MEMBER).
    std::string Label() const { return kind == ArchiveKind::None ? Path() : Path() + "(" + member.name + ")"; }

    SharedPath path;                       // never null
    ArchiveKind kind = ArchiveKind::None;  // None: the file itself is the image
    ArchiveMember member;
    // The archive as its listing found it.
    FileIdentity listed;
    // Why the disk cannot be read before it is opened (an archive that cannot be
    // listed); empty otherwise.
    std::string failure;
};

// The most disks one changer holds once its archives stand for their images.
inline constexpr size_t kMaxDisks = 16384;

enum class ChangerMode : uint8_t { Fixed, NextOnKey };

class DiskChanger {
public:
    DiskChanger(std::vector<DiskRef> images, ChangerMode mode);

    // The image in the drive at this use, or none when the drive is empty (no images
    // listed, or the last one has been taken out). `keysRead` is the console's count.
    const DiskRef* Use(uint64_t keysRead);
    // The last Use put a different image in the drive than the one before it.
    bool Changed() const { return changed; }
    size_t ImageCount() const { return images.size(); }
    ChangerMode Mode() const { return mode; }
    // The disk the last Use found, or none.
    const DiskRef* Current() const { return used && index < images.size() ? &images[index] : nullptr; }
    // The place (1-based) of the disk the last Use found, 0 for an empty drive.
    size_t Place() const { return index < images.size() ? index + 1 : 0; }
    // Whether the last search of the disk in the drive found an entry and was never taken
    // to its end: the program stopped taking the disk's entries (ARKIV with a full
    // catalogue ignores the disk). Such a disk stays in the drive at the next Use that a
    // key would advance, once, so the program's next session reads it again whole; a disk
    // left unfinished a second time gives way to the next.
    void NoteUnfinished(bool unfinished) { this->unfinished = unfinished; }
    // The last Use kept an unfinished disk that a key would have taken out.
    bool Kept() const { return kept; }
    // The last Use took out a disk that was left unfinished after it had been kept.
    bool PassedUnfinished() const { return passedUnfinished; }

private:
    std::vector<DiskRef> images;
    ChangerMode mode;
    size_t index = 0;
    bool used = false;
    bool changed = false;
    bool unfinished = false;
    bool kept = false;
    bool keptOnce = false;  // the disk in the drive was kept once already
    bool passedUnfinished = false;
    uint64_t keysAtLastUse = 0;
};

}  // namespace platform::host
