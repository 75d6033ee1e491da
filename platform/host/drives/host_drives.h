// The current drive and the date on a host: selecting a drive touches no disk, and
// today's date is the host's local date. host_machine.cpp makes it over the drive table.
#pragma once

#include "platform/host/drives/host_files.h"
#include "platform/services.h"

namespace platform::host {

class HostDrivesAndDate final : public DrivesAndDate {
public:
    explicit HostDrivesAndDate(DriveTable& drives) : drives(drives) {}
    uint8_t CurrentDrive() override { return drives.current; }
    // A drive that does not exist is not selected, as the system does.
    void SelectDisk(uint8_t drive) override;
    Date Today() override;

private:
    DriveTable& drives;
};

}  // namespace platform::host
