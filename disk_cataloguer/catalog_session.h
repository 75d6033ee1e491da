// The state of one run of the cataloguer and the session's state machine: command line,
// start-up, new catalogue, listing prompt, "Another catalog session?", relisting, disk
// errors and exit. main() makes one CatalogSession and calls RunCatalogSession; the disk
// capture and listing modules use its console helpers and fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

enum class SortChoice : uint8_t { None, ByName, ByDisk };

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
    // Search results and the listing's one-byte records pass through here; an extended
    // search writes 40 bytes.
    std::array<uint8_t, platform::kExtendedFoundEntrySize> transferArea = {};
    platform::ExtendedFcb probeBlock = {};
    platform::Fcb searchBlock = {};
    std::array<uint8_t, kBufferBytes> catalogBuffer = {};
};

// Writes the text up to its NUL, one character at a time; stops at a Ctrl-C.
platform::Io ConsolePrint(platform::Console& console, std::string_view text);
platform::KeyRead ReadKey(platform::Console& console);
// Adds one to a run of ASCII digits in place; all nines wrap to all zeros.
void IncrementDigits(std::span<char> digits);
// Takes A, S, D, K (setting the mode) and Y (keeping it) in either case.
bool ApplySwitch(uint8_t key, ListMode& mode);
// Help, or the switch the tail selects (A when it names none).
struct CommandLineChoice {
    bool help = false;
    ListMode mode = ListMode::A;
};
CommandLineChoice ScanCommandLine(const platform::CommandTail& tail, ListMode mode);
SortChoice ChooseSort(ListMode mode, uint16_t recordCount);
// Drops the records of the disk in progress.
void Rollback(CatalogSession& session);
// Where a Ctrl-C noticed now leads.
SessionState CtrlCState(const CatalogSession& session);

SessionState Step(CatalogSession& session, platform::Services& os, SessionState state);
void RunCatalogSession(CatalogSession& session, platform::Services& os);

}  // namespace disk_cataloguer
