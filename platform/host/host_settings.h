// The machine's set-up, as a machine's drives and printer were set up outside any
// program: read from the environment once, at start, into one record that the machine
// builds its devices from (host_machine.h). Tests fill the record themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/console/host_console.h"
#include "platform/host/names/code_page.h"
#include "platform/host/printer/printer_settings.h"
#include "platform/host/run/host_run.h"

namespace platform::host {

// Makes the machine's printer of a destination (a path, or '|' and a shell command),
// the PDF printer's settings and the machine's code page. A program built without a
// printer (ARKIV) has none: its machine neither reads ZDOS_PRN nor links the printer.
using PrinterMaker = std::unique_ptr<RunPrinter> (*)(HostRun& run, const std::string& destination,
                                                      const PdfSettings& pdf, const CodePage& codePage);

struct HostSettings {
    std::string programName = "zdos";
    std::array<std::string, 16> drives;  // empty: no such drive
    uint8_t currentDrive = 2;            // 0 = A:
    PrinterMaker makePrinter = nullptr;  // none: the machine has no printer
    std::string printer = "PRN.TXT";     // a path, or '|' and a shell command
    PdfSettings pdf;                     // for a printer path ending in ".pdf"
    // Where the default printer file lies, when ZDOS_PRN did not choose one: said on a
    // terminal at the end of a run that printed.
    std::string defaultPrinterPath;
    ConsoleUse use = ConsoleUse::OutputOnly;
    int codePage = kDefaultCodePage;     // 437 or 850: names, arguments and the console
    bool utf8Locale = false;             // the console speaks UTF-8 to a terminal
    int inFd = 0;
    int outFd = 1;
    int errorFd = 2;
    bool outputClosed = false;           // standard output was closed at start
};

// Reads ZDOS_A..ZDOS_P, ZDOS_CURRENT, ZDOS_CODEPAGE, whether the locale is UTF-8 and,
// for a program with a printer (`makePrinter`), ZDOS_PRN, ZDOS_PAPER, ZDOS_CPI and
// ZDOS_LPI. A current drive without its own mapping is the working directory. A bad
// ZDOS_CURRENT is reported and C: taken; a bad ZDOS_CODEPAGE is reported and 437 taken;
// a bad paper or pitch is reported and the default taken; an empty printer command, a
// drive path that is not there and a disk list that cannot be read are reported, and
// the run goes on with them. Each report is one line on `errorFd`.
HostSettings SettingsFromEnvironment(const char* programName, ConsoleUse use, int errorFd,
                                     PrinterMaker makePrinter = nullptr);

// The code page ZDOS_CODEPAGE names, for the command tail, which is made before the
// settings are (a bad value is reported with the settings); 437 when none.
int CodePageSetting();

}  // namespace platform::host
