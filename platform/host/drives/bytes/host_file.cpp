// Host side of an image: open, size and positioned reads of one image file. Short
// reads are retried until the span is full; anything else is a failed read.
#include "platform/host/drives/bytes/host_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::host {
namespace {

FileIdentity IdentityOfStat(const struct stat& st)
{
    return {true,
            static_cast<uint64_t>(st.st_dev),
            static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

HostFile::~HostFile() { Close(); }

bool HostFile::Open(const char* path)
{
    Close();
    // Without blocking, so that a FIFO or a device named as an image cannot hold the
    // program; then it is refused as no regular file.
    FileDescriptor opened(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!opened)
        return false;
    struct stat st {};
    if (::fstat(opened.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        opened.Close();
        errno = error;
        return false;
    }
    fd = std::move(opened);
    size = static_cast<uint64_t>(st.st_size);
    identity = IdentityOfStat(st);
    return true;
}

void HostFile::Close()
{
    fd.Close();
    size = 0;
    identity = {};
}

bool HostFile::ReadAt(uint64_t offset, std::span<uint8_t> out)
{
    if (!fd || offset > size || out.size() > size - offset)
        return false;
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = RetryOnInterrupt(
            [&] { return ::pread(fd.Get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done)); });
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

FileIdentity IdentityOf(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? IdentityOfStat(st) : FileIdentity{};
}

bool IsRegularFile(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform::host
