// The shared body of the CD-ROM, zip and LZH drive targets: the input becomes a file
// (an unnamed memory file, named through /proc/self/fd), a member drive is made over it,
// listed, and every file of it read record by record to its end or its first failure.
// Properties: a drive lists no more than a directory can hold, a file never gives more
// records than its size, and reading always ends.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/members/member_drive.h"
#include "platform/host/drives/image/image_formats.h"

namespace fuzzing {

// One memory file for the whole run, refilled for each input.
inline const std::string& InputFile(const uint8_t* data, size_t size)
{
    static const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Check(fd >= 0, "a memory file for the input");
    Check(::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0, "the input file's size");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        Check(n > 0, "the input written");
        done += static_cast<size_t>(n);
    }
    return path;
}

// The one listing the drive factory makes of an archive: every member's first bytes
// looked at for a disk image, the disks it finds kept within their bound.
inline void ListLookingForImages(const std::string& path, std::unique_ptr<platform::host::MemberSource> source)
{
    constexpr size_t kMaxDisks = 64;
    platform::host::MemberSource& looking = *source;
    looking.LookForImages(platform::host::kDiskImageLook, kMaxDisks);
    platform::host::DriveContext context;
    platform::host::MemberDrive drive(path, path, std::move(source), context);
    platform::host::HostFile file;
    if (!file.Open(path.c_str()))
        return;
    (void)drive.Prime(std::move(file));
    const platform::host::MemberSource::FoundDisks& found = looking.Disks();
    Check(found.members.size() <= kMaxDisks && found.members.size() <= found.kept, "the disks kept within the bound");
    Check(found.images <= found.kept, "every image member counted as a disk");
}

inline void ReadEveryFile(platform::host::DriveBackend& drive)
{
    using platform::RecordRead;
    if (drive.Rescan() != platform::host::DriveStatus::Ok)
        return;
    const auto entries = drive.Entries();
    Check(entries.size() <= platform::host::MemberList::kMaxMembers, "no more entries than a directory holds");
    std::array<uint8_t, 64 * 1024> buffer{};
    for (size_t i = 0; i < entries.size(); ++i) {
        platform::host::OpenFile file;
        file.buffer = buffer;
        if (drive.Open(i, file) != platform::host::DriveStatus::Ok)
            continue;
        std::array<uint8_t, 128> record{};
        // A member may claim gigabytes: reading stops after 8 MiB, which is far enough
        // for every stream a fuzzer makes to fail or end.
        for (uint64_t records = 0; records < 65536; ++records) {
            const RecordRead r = drive.ReadRecord(file, record);
            if (r != RecordRead::Full && r != RecordRead::Partial)
                break;
            Check(file.readPosition <= file.size, "never read past a member's size");
        }
        (void)drive.Close(file);
    }
}

// The folders of the top level, each entered and read as the top level is, as a walk of
// the whole disk does.
inline void WalkFolders(platform::host::DriveBackend& drive)
{
    if (drive.Rescan() != platform::host::DriveStatus::Ok)
        return;
    std::vector<platform::DirName> folders;
    for (const platform::DirEntry& entry : drive.Entries())
        if ((entry.Attribute() & platform::kAttrDirectory) != 0 && folders.size() < 8)
            folders.push_back(entry.Name());
    for (const platform::DirName& name : folders) {
        if (drive.EnterFolder(std::span(&name, 1)) == platform::host::DriveStatus::Ok)
            ReadEveryFile(drive);
    }
    (void)drive.EnterFolder({});
}

}  // namespace fuzzing
