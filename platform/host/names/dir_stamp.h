// Turns a host file's modification time and size into the fields of a directory entry.
// Takes seconds since the epoch, read in the host's local time zone (TZ honoured); the
// host directory drive calls it for every entry it lists.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/services.h"

namespace platform::host {

struct DirStamp {
    DirDate date = 0;
    DirTime time = 0;
};

// Seconds rounded down to even; before 1980 gives 1980-01-01 00:00:00, after 2107 gives
// 2107-12-31 23:59:58, the range the packed fields can hold.
DirStamp StampFromHostTime(time_t seconds);

// 4 GiB and more reads FFFFFFFFh: the field cannot hold more.
uint32_t SizeField(uint64_t bytes);

// The host's local date for the date service, its year held within 1980-2099.
Date DateFromHostTime(time_t seconds);

}  // namespace platform::host
