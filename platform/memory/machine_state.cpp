// Drive lookup, disk-operation accounting and the default courses of the in-memory
// machine. Called by every service group before it touches a drive or the console.
#include "platform/memory/machine_state.h"

namespace platform::memory {

int DriveIndexOfField(const MachineState& s, uint8_t driveField)
{
    // Field 3 gives index 2 (C:); currentDrive is already zero-based, so it is taken as it is.
    const int index = driveField == 0 ? s.currentDrive : driveField - 1;
    // The range is tested first, since a field of 17 gives index 16, past the end of the array.
    if (index < 0 || index >= kDriveCount || !s.drives[static_cast<size_t>(index)])
        return -1;
    return index;
}

MemoryDrive* DriveOfField(MachineState& s, uint8_t driveField)
{
    const int index = DriveIndexOfField(s, driveField);
    return index < 0 ? nullptr : &*s.drives[static_cast<size_t>(index)];
}

uint32_t ExistingDriveMask(const MachineState& s)
{
    // Bit 0 stands for A:, so a machine with A: and C: gives 5.
    uint32_t mask = 0;
    for (int i = 0; i < kDriveCount; ++i) {
        if (s.drives[static_cast<size_t>(i)])
            mask |= uint32_t{1} << i;
    }
    return mask;
}

namespace {

bool MeetsDiskError(const MachineState& s, const MemoryDrive* drive, DiskAccess access)
{
    if (s.faults.diskErrorAtOperation > 0 && s.diskOperations == s.faults.diskErrorAtOperation)
        return true;
    // A missing drive is no disk error; callers test for null afterwards and report their own
    // failure.
    if (drive == nullptr)
        return false;
    return !drive->ready || (access == DiskAccess::Write && drive->writeProtected);
}

}  // namespace

bool RaisesDiskError(MachineState& s, const MemoryDrive* drive, DiskAccess access)
{
    // Counted before the test, so the first operation is number 1 and a planned 0 means none.
    ++s.diskOperations;
    if (!MeetsDiskError(s, drive, access))
        return false;
    if (!s.diskErrorsCaught) {
        s.ended = true;
        s.endReason = "Disk error";
    }
    return true;
}

Io TakeCtrlC(MachineState& s)
{
    // The caller gets Io::CtrlC either way; ctrlCCaught only decides whether the machine ends.
    if (!s.ctrlCCaught) {
        s.ended = true;
        s.endReason = "Ctrl-C";
    }
    return Io::CtrlC;
}

}  // namespace platform::memory
