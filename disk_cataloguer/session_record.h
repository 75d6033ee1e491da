// The one record of a cataloguer run: its switch, drives, counters, the Ctrl-C target,
// the blocks and transfer area of its searches and writes, and the catalogue buffer.
// main() makes it once; the session's states, the disk capture, the sort and the
// listing file all work on it, and none of them needs the state machine to do so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "disk_cataloguer/catalog_record.h"
#include "platform/services.h"

namespace disk_cataloguer {

inline constexpr int kMaxRecords = 1981;
inline constexpr int kBufferBytes = 65536;
// The append position must stay below this after each record: 1,982 records cross it.
inline constexpr int kBufferLimit = 65400;
// The sort's spare record lies above the highest byte a record can reach (65,405).
inline constexpr int kSortWorkOffset = kBufferBytes - 64;
static_assert(kMaxRecords * kRecordLength < kBufferLimit);
static_assert((kMaxRecords + 1) * kRecordLength >= kBufferLimit);
static_assert((kMaxRecords + 1) * kRecordLength <= kSortWorkOffset);

enum class ListMode : uint8_t { A = 'A', S = 'S', D = 'D', K = 'K' };

enum class SessionState : uint8_t {
    CommandLine,
    Help,
    NewSession,
    DiskCycle,
    DrivePrompt,
    Capture,
    BufferFull,
    DiskError,
    ListingPrompt,
    MakeListing,
    AnotherPrompt,
    RelistPrompt,
    Exit,
    Ended,  // the program has ended (after Help or the exit steps)
};

struct CatalogSession {
    ListMode listMode = ListMode::A;
    uint8_t startDrive = 0;
    uint8_t defaultDrive = 0;
    std::array<char, 2> fileNumber = {'0', '0'};
    std::array<char, 3> diskNumber = {'0', '0', '0'};
    uint16_t recordCount = 0;
    uint16_t diskStartCount = 0;
    uint16_t suppressedCount = 0;
    uint8_t systemFlag = kNoSystemDisk;
    std::optional<SessionState> ctrlCTarget;  // none before the first NewSession
    // What the run ends with: Refused for the help that a refused switch gives, Failed
    // while the last listing attempt has failed (a listing written later makes it Done).
    platform::ExitStatus exitStatus = platform::ExitStatus::Done;
    // Search results and the listing's one-byte records pass through here; an extended
    // search writes 40 bytes.
    std::array<uint8_t, platform::kExtendedFoundEntrySize> transferArea = {};
    platform::ExtendedFcb probeBlock = {};
    platform::Fcb searchBlock = {};
    std::array<uint8_t, kBufferBytes> catalogBuffer = {};
};

}  // namespace disk_cataloguer
