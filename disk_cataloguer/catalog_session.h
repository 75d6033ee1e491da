// The session's state machine and every prompt of it: command line, help, start-up, new
// catalogue, the disk cycle and the drive prompt, a full buffer, disk errors, the listing
// prompt, "Another catalog session?", relisting and exit. main() makes one CatalogSession
// (session_record.h) and calls RunCatalogSession; the capture of a disk, the sort and the
// listing file are the steps it hands the record to.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "disk_cataloguer/session_record.h"
#include "platform/services.h"

namespace disk_cataloguer {

enum class SortChoice : uint8_t { None, ByName, ByDisk };

// A key A-P or a-p names drives 0-15; every other key keeps the default drive.
uint8_t ChooseDrive(uint8_t key, uint8_t defaultDrive);
// "A:" to "P:", and "U/I:" for drive 16 and beyond; NUL-ended.
std::string_view DriveName(uint8_t drive);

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
    bool refused = false;  // the help comes because a switch was not accepted
};
CommandLineChoice ScanCommandLine(const platform::CommandTail& tail, ListMode mode);
SortChoice ChooseSort(ListMode mode, uint16_t recordCount);
// Drops the records of the disk in progress.
void Rollback(CatalogSession& session);
// Where a Ctrl-C noticed now leads.
SessionState CtrlCState(const CatalogSession& session);

SessionState Step(CatalogSession& session, platform::Services& os, SessionState state);
// The session from its command line to its end, which terminates with the session's status.
void RunCatalogSession(CatalogSession& session, platform::Services& os);

}  // namespace disk_cataloguer
