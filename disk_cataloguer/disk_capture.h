// The collection phase: the drive prompt, the IO.SYS probe and the capture of every
// normal entry of a disk into the catalogue buffer, dropped whole on a disk error or a
// full buffer. The session's state machine calls these steps.
#pragma once

#include <cstdint>
#include <string_view>

#include "disk_cataloguer/catalog_session.h"

namespace disk_cataloguer {

// A key A-P or a-p names drives 0-15; every other key keeps the default drive.
uint8_t ChooseDrive(uint8_t key, uint8_t defaultDrive);
// "A:" to "P:", and "U/I:" for drive 16 and beyond; NUL-ended.
std::string_view DriveName(uint8_t drive);

SessionState RunDiskCycle(CatalogSession& session);
SessionState RunDrivePrompt(CatalogSession& session, platform::Console& console);
SessionState RunCapture(CatalogSession& session, platform::FileServices& files);
SessionState RunBufferFull(CatalogSession& session, platform::Console& console);

}  // namespace disk_cataloguer
