// The state of one in-memory machine: drives, keyboard script, captured output, the
// fault plan and the counters it is measured against, and the two default courses
// (critical disk error, Ctrl-C) that end the machine. MemoryMachine owns one; the
// service groups share it by reference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory/memory_groups.h"
#include "platform/memory/memory_machine.h"

namespace platform::memory {

inline constexpr int kDriveCount = 16;  // A: to P:

struct MachineState {
    explicit MachineState(const FaultPlan& plan) : faults(plan) {}
    MachineState(const MachineState&) = delete;
    MachineState& operator=(const MachineState&) = delete;

    const FaultPlan& faults;
    std::array<std::optional<MemoryDrive>, kDriveCount> drives;
    // The emptied entry tables of the drives before a MemoryMachine::Reset.
    std::array<std::vector<MemoryFile>, kDriveCount> spareEntries;
    MemoryDrive nowhere;  // handed out for a letter beyond P:, never seen by a service
    uint8_t currentDrive = 2;
    std::string keys;
    size_t nextKey = 0;
    CommandTail commandTail{0, {0x0D}};
    Date today{1986, 3, 15, 0};
    std::span<uint8_t> transferArea;
    std::string screen;
    std::string printed;

    bool diskErrorsCaught = false;
    bool ctrlCCaught = false;
    bool ended = false;
    std::string_view endReason;
    std::optional<ExitStatus> exitStatus;  // what the program terminated with

    int diskOperations = 0;
    int consoleChars = 0;
    int sequentialReads = 0;
    long bytesWritten = 0;

    MemoryFiles files{*this};
    MemoryConsole console{*this};
    MemoryPrinter printer{*this};
    MemoryDrivesAndDate drivesAndDate{*this};
    MemoryEvents events{*this};
};

// The drive a block's drive field names (0 = current, 1 = A:), or none when that
// drive does not exist.
MemoryDrive* DriveOfField(MachineState& s, uint8_t driveField);
int DriveIndexOfField(const MachineState& s, uint8_t driveField);
uint32_t ExistingDriveMask(const MachineState& s);

enum class DiskAccess : uint8_t { Read, Write };
// Counts one disk operation and tells whether it meets the critical disk error: the
// planned Nth operation, a drive with no disk ready, or a write to a protected disk.
// When it does, the error is taken: with no handler installed the machine ends.
bool RaisesDiskError(MachineState& s, const MemoryDrive* drive, DiskAccess access);
// A Ctrl-C noticed by the console: with no handler installed the machine ends.
Io TakeCtrlC(MachineState& s);

}  // namespace platform::memory
