// A whole ZDOS machine in plain containers, for tests: drives of raw directory entries
// with their contents, a scripted keyboard, the captured screen and printer, a fixed date,
// and faults injected at a chosen moment. A test makes as many machines as it likes and
// hands Services() to the program code under test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace platform::memory {

// One directory entry of a drive: the raw 32 bytes that searches report (the size field
// included) and the bytes that reading the file gives.
struct MemoryFile {
    DirEntry entry{};
    std::string contents;
};

struct MemoryDrive {
    // In directory order. Delete marks an entry E5h in place (so searches under way keep
    // their place); create reuses the entry of the same name or goes before the 00h end
    // mark, if any, else at the end.
    std::vector<MemoryFile> entries;
    bool ready = true;                // false: every disk operation raises the critical error
    bool writeProtected = false;      // create, delete and write raise the critical error
};

// Faults, counted over the whole run of the machine. 0 (or -1 for bytes) means never.
struct FaultPlan {
    // The Nth disk operation (1-based; search first or next, open, sequential read,
    // close, delete, create, random block write) raises the critical disk error.
    int diskErrorAtOperation = 0;
    // Random block writes report a full disk once this many bytes have been written
    // (0 = the first byte already fails); the bytes before stay in the file.
    long writeFailAfterBytes = -1;
    // The Nth sequential read (1-based) of the run answers ReadFailure.
    int readFailAtRecord = 0;
    // A Ctrl-C is pending before the Nth console character written (1-based, counting
    // every character that DisplayChar and DisplayString write or try to write).
    int ctrlCBeforeConsoleChar = 0;
};

struct MachineState;  // shared by the service groups of one machine

class MemoryMachine {
public:
    MemoryMachine();
    ~MemoryMachine();
    MemoryMachine(const MemoryMachine&) = delete;
    MemoryMachine& operator=(const MemoryMachine&) = delete;

    // --- set-up -----------------------------------------------------------------
    // Back to the state of a new machine (no drives, no keys, nothing written, no
    // faults), keeping the storage the last run grew, so that a fuzzer can run one
    // machine for every input without making a new one.
    void Reset();
    // Makes drive `letter` ('A'..'P', either case) exist (empty) and returns it for
    // further set-up; any other letter gives a detached drive that no service sees.
    // References from AddDrive, AddFile and AddRawEntry last until that drive's next entry
    // is added.
    MemoryDrive& AddDrive(char letter);
    // Adds a file by its NAME.EXT form ("REPORT.TXT", "README"), upper-cased into a
    // DirName; its size field is the length of `contents`. Makes the drive if needed.
    MemoryFile& AddFile(char drive, std::string_view name83, std::string_view contents,
                        DirDate date = 0, DirTime time = 0, uint8_t attribute = 0);
    // Adds an entry exactly as given (any name bytes, any size field).
    MemoryFile& AddRawEntry(char drive, const DirEntry& entry, std::string_view contents = {});
    void SetCurrentDrive(char letter);             // default 'C'; 'A'..'Z' (beyond P: no drive)
    void SetKeys(std::string_view keys);           // 03h is Ctrl-C; the end reads as Ctrl-C
    void SetCommandTail(std::string_view text);    // without the CR, which is appended
    void SetToday(Date date);                      // default 1986-03-15; weekday computed
    FaultPlan faults;

    // --- observation ------------------------------------------------------------
    const std::string& Screen() const;             // every byte written to the console
    const std::string& Printed() const;            // every byte sent to the printer
    // The contents of the file that resolves to NAME.EXT on the drive, if any.
    std::optional<std::string> FileContents(char drive, std::string_view name83) const;
    MemoryDrive* FindDrive(char letter);
    uint8_t CurrentDrive() const;                  // 0 = A:
    bool Ended() const;                            // a default course ended the program
    std::string_view EndReason() const;            // "Disk error", "Ctrl-C", or empty
    // The status the program terminated with; none before it did, and none when a default
    // course ended it first (the host gives such a run 1 or 130 of its own).
    std::optional<platform::ExitStatus> ProgramStatus() const;
    int DiskOperations() const;                    // disk operations so far
    int ConsoleChars() const;                      // console characters so far
    size_t KeysLeft() const;                       // scripted keys not yet read
    bool DiskErrorsCaught() const;                 // CatchDiskErrors was called
    bool CtrlCCaught() const;                      // CatchCtrlC was called

    platform::Services Services();

private:
    std::unique_ptr<MachineState> state;
};

// "REPORT.TXT" -> "REPORT  TXT" (upper case, blank filled; no validation).
DirName MakeDirName(std::string_view name83);

}  // namespace platform::memory
