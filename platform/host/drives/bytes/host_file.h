// One disk image file opened read-only on the host, read with positioned reads. It
// takes a host path; the image drive opens one for every image it mounts.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/run/file_descriptor.h"

namespace platform::host {

// Which file, as it was when opened: a file replaced, rewritten or touched since is
// another. `known` is false for none.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

class HostFile final : public ImageReader {
public:
    HostFile() = default;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    HostFile(HostFile&&) noexcept = default;
    HostFile& operator=(HostFile&&) noexcept = default;
    ~HostFile() override;

    // Opens `path` (NUL-terminated) when it is a regular file or a link to one; closes
    // any file opened before. False when it cannot be opened or is no regular file.
    [[nodiscard]] bool Open(const char* path);
    void Close();
    bool IsOpen() const { return fd.IsOpen(); }
    // The file as it was opened; not known when none is open.
    const FileIdentity& Identity() const { return identity; }
    // The descriptor, lent to a library that reads the file itself.
    int Descriptor() const { return fd.Get(); }

    uint64_t Size() override { return size; }
    [[nodiscard]] bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;

private:
    FileDescriptor fd;
    uint64_t size = 0;
    FileIdentity identity;
};

// The identity of the file `path` names now; not known when it cannot be read.
FileIdentity IdentityOf(const char* path);

// True when `path` names a regular file (or a link to one), the form of an image mapping.
bool IsRegularFile(const char* path);

}  // namespace platform::host
