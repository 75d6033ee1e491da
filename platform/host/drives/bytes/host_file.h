// One disk image file opened read-only on the host, read with positioned reads. It
// takes a host path; the image drive opens one for every image it mounts.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/run/file_descriptor.h"

namespace platform::host {

class HostFile final : public ImageReader {
public:
    HostFile() = default;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile() override;

    // Opens `path` (NUL-terminated) when it is a regular file or a link to one; closes
    // any file opened before. False when it cannot be opened or is no regular file.
    [[nodiscard]] bool Open(const char* path);
    void Close();
    bool IsOpen() const { return fd.IsOpen(); }

    uint64_t Size() override { return size; }
    [[nodiscard]] bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;

private:
    FileDescriptor fd;
    uint64_t size = 0;
};

// True when `path` names a regular file (or a link to one), the form of an image mapping.
bool IsRegularFile(const char* path);

}  // namespace platform::host
