// The whole machine on a POSIX host: the drives of ZDOS_A..ZDOS_P and ZDOS_CURRENT, the
// printer of ZDOS_PRN, the console on the standard descriptors, the date and the events.
// Each program's main calls RunProgram; tests make a HostMachine from HostSettings
// (host_settings.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_settings.h"
#include "platform/host/names/code_page.h"
#include "platform/services.h"

namespace platform::host {

// The host's own answers to a command line of exactly "--help" or "--version". Help is
// the program's usage, the lines of the settings its machine reads (written once in
// settings_usage.h: the drives and the code page, and the printer's and the PDF
// printer's for a machine built with a printer), then the rest of its usage; the version
// is "PROGRAM (zdos-utilities) VERSION", the program's own version line, the copyright
// and the licence.
struct HostHelp {
    std::string_view program;      // "folios"
    std::string_view versionLine;  // "FOLIOS Version 4.07\n"
    std::string_view usage;        // what the program does and its controls
    std::string_view usageEnd;     // where the output goes, the exit statuses, an example
};

// Answers "--help" and "--version" (the program does not start; exit status 0). Else
// reads the settings (their mistakes said at once), builds the command tail from argv
// (too long, or an argument with a CR or a character the code page lacks: one line on
// standard error saying why, returns 2 without running the program), sets up the host
// machine (with the printer `makePrinter` makes, or none), runs program(services), then
// flushes the printer and the console, restores the terminal and returns the exit
// status: the program's own (0, 1 or 2), a 0 raised to 1 when the host lost output on
// the way. A run that a Ctrl-C, a signal or a disk error ends does not return (SIGINT
// itself, or 130 for a Ctrl-C no signal brought; the signal; 1).
int RunProgram(int argc, char** argv, ConsoleUse use, void (*program)(platform::Services&), const HostHelp& help,
               PrinterMaker makePrinter = nullptr);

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
    // The end of a run whose program has returned: Finish, then the exit status (0, or 1
    // when the host lost output); a signal that comes meanwhile ends the process itself.
    int End();

private:
    std::unique_ptr<MachineParts> parts;
};

}  // namespace platform::host
