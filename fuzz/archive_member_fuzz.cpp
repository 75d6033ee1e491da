// Fuzzes the archive member path: arbitrary bytes as a file (a zip, 7z, tar, a
// compressed tar or a single compressed image, by its content), listed, and each of its
// disks opened through the image source and read as the image drive reads it. Kept in
// a memory file, so that nothing is written to disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/image_fuzz_support.h"
#include "platform/host/drives/drive_factory.h"
#include "platform/host/drives/image/image_formats.h"
#include "platform/host/drives/image/image_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    platform::host::ImageSource source;
    const platform::host::ArchiveDisks listing = platform::host::ListArchiveDisks(path);
    if (listing.kind == platform::host::ArchiveKind::None) {
        if (platform::host::ImageReader* reader = source.Open(platform::host::DiskRef(path))) {
            fuzzing::ReadVolume(*reader);
            fuzzing::ReadThrough(*reader, 4u << 20);
        }
    }
    for (const platform::host::ArchiveMember& member : listing.members) {
        platform::host::ImageReader* reader = source.Open({path, listing.kind, member});
        if (reader == nullptr) {
            fuzzing::Check(!source.Failure().empty() || source.Error() != 0, "a disk that cannot be read says no why");
            continue;
        }
        fuzzing::ReadVolume(*reader);
        fuzzing::ReadThrough(*reader, 4u << 20);
    }
    source.Close();
    ::close(fd);
    return 0;
}
