// The base of the drives that only read (a disk image, the members of an image or an
// archive): every change is refused as on a write-protected disk, here once for all of
// them. Create and Delete answer the critical error WriteProtected, Write and SetSize a
// disk error; each leaves EROFS as the drive's last error. Header-only, since the rooms
// below the top of drives/ derive from it and the top library links theirs.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/host/drives/drive_backend.h"

namespace platform::host {

class ReadOnlyDrive : public DriveBackend {
public:
    [[nodiscard]] DriveStatus Create(const DirName&, OpenFile&) final { return Refuse(); }
    [[nodiscard]] WriteResult Write(OpenFile&, uint64_t, std::span<const uint8_t>) final { return RefuseWrite(); }
    [[nodiscard]] WriteResult SetSize(OpenFile&, uint64_t) final { return RefuseWrite(); }
    [[nodiscard]] DriveStatus Delete(size_t) final { return Refuse(); }
    int LastError() const final { return lastError; }

protected:
    // A failed operation: `status`, with `error` as the drive's last error.
    DriveStatus Fail(DriveStatus status, int error)
    {
        lastError = error;
        return status;
    }

    // The host's errno of the drive's last failure, for the critical error's message.
    int lastError = 0;

private:
    DriveStatus Refuse()
    {
        lastError = EROFS;
        return DriveStatus::WriteProtected;
    }
    WriteResult RefuseWrite()
    {
        lastError = EROFS;
        return WriteResult::DiskError;
    }
};

}  // namespace platform::host
