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

#include "fuzz/fuzz_support.h"
#include "platform/host/drives/archives/archive_listing.h"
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

// The first listing the drive factory makes of an archive: every member's first bytes
// looked at for a disk image (the listing ends at the first one).
inline void ListLookingForImages(const std::string& path, std::unique_ptr<platform::host::MemberSource> source)
{
    platform::host::MemberSource& looking = *source;
    looking.LookForImages(platform::host::kDiskImageLook);
    platform::host::DriveContext context;
    platform::host::MemberDrive drive(path, path, std::move(source), context);
    if (drive.Prime())
        Check(!looking.ImageFound(), "a listing that found an image fails");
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

}  // namespace fuzzing
