// The most memory a run's data may take beyond what it holds at start, set as the
// process's data limit (RLIMIT_DATA) when the run starts: the host's bound for what the
// drives, the printer and the programs keep (32 MiB), the largest dictionary or window
// a stream may state and still be decoded with (256 MiB), and room for the libraries a
// drive loads at its first need (32 MiB). A decoder that asks for more, whatever a
// header claims and whatever the checks of headers missed, is refused the memory: an
// allocation that fails, which its library answers as an error and the drive as a disk
// that cannot be read. RunProgram sets it once.
#pragma once

#include <cstdint>

namespace platform::host {

inline constexpr uint64_t kDataCeilingBytes = uint64_t{320} << 20;

// Sets the data limit to what the process holds now plus kDataCeilingBytes, unless a
// lower limit is set already or the process runs under AddressSanitizer (whose shadow
// memory counts as data). False when it was not set.
bool CapDataMemory();

}  // namespace platform::host
