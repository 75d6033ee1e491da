// The capture of one disk: the IO.SYS probe and every normal directory entry turned
// into a catalogue record at the append position, the disk dropped whole on a disk error
// or a full buffer. The session's state machine calls RunCapture once the drive is named.
#pragma once

#include "disk_cataloguer/session_record.h"
#include "platform/services.h"

namespace disk_cataloguer {

// DiskCycle when every entry was taken, DrivePrompt for a disk with no entry, BufferFull
// when the limit was crossed, DiskError when the disk failed.
SessionState RunCapture(CatalogSession& session, platform::FileServices& files);

}  // namespace disk_cataloguer
