// The whole machine on a POSIX host: the drives of ZDOS_A..ZDOS_P and ZDOS_CURRENT, the
// printer of ZDOS_PRN, the console on the standard descriptors, the date and the events.
// Each program's main calls RunProgram; tests make a HostMachine from HostSettings.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/code_page.h"
#include "platform/host/host_console.h"
#include "platform/services.h"

namespace platform::host {

// Builds the command tail from argv (too long: one line on standard error saying why,
// returns 2 without running the program), sets up the host machine, runs
// program(services), then flushes the printer and the console, restores the terminal
// and returns 0.
int RunProgram(int argc, char** argv, ConsoleUse use, void (*program)(platform::Services&));

// The machine's set-up, as a machine's drives and printer were set up outside any program.
struct HostSettings {
    std::string programName = "zdos";
    std::array<std::string, 16> drives;  // empty: no such drive
    uint8_t currentDrive = 2;            // 0 = A:
    std::string printer = "PRN.TXT";     // a path, or '|' and a shell command
    ConsoleUse use = ConsoleUse::OutputOnly;
    int codePage = kDefaultCodePage;     // 437 or 850: names, arguments and the console
    bool utf8Locale = false;             // the console speaks UTF-8 to a terminal
    int inFd = 0;
    int outFd = 1;
    int errorFd = 2;
};

// Reads ZDOS_A..ZDOS_P, ZDOS_CURRENT, ZDOS_PRN and ZDOS_CODEPAGE, and whether the
// locale is UTF-8. A current drive without its own mapping is the working directory. A
// bad ZDOS_CURRENT is reported and C: taken; a bad ZDOS_CODEPAGE is reported and 437 taken.
HostSettings SettingsFromEnvironment(const char* programName, ConsoleUse use, int errorFd);

struct MachineParts;

class HostMachine {
public:
    HostMachine(const HostSettings& settings, const CommandTail& tail);
    ~HostMachine();
    HostMachine(const HostMachine&) = delete;
    HostMachine& operator=(const HostMachine&) = delete;

    platform::Services Services();
    // The machine's code page, made at start, for the parts that show or print bytes.
    const CodePage& Page() const;
    // Raw terminal input for a program that reads keys.
    void Start();
    // Every open file, the printer and the console flushed; the terminal restored.
    void Finish();

private:
    std::unique_ptr<MachineParts> parts;
};

}  // namespace platform::host
