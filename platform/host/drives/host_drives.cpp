// The drives and date service of host_drives.h. Takes the drive table; the programs
// reach it through platform::DrivesAndDate.
#include "platform/host/drives/host_drives.h"

#include <ctime>

#include "platform/host/names/dir_stamp.h"

namespace platform::host {

void HostDrivesAndDate::SelectDisk(uint8_t drive)
{
    if (drive < kDriveCount && drives.backends[drive])
        drives.current = drive;
}

Date HostDrivesAndDate::Today() { return DateFromHostTime(std::time(nullptr)); }

}  // namespace platform::host
