// The machine's set-up, as a machine's drives and printer were set up outside any
// program: read from the environment once, at start, into one record that the machine
// builds its devices from (host_machine.h). Tests fill the record themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

// What the environment set that the machine cannot use, kept for the set-up lines that
// ReportSettings writes (each with the value as it was given).
struct SetupMistakes {
    std::array<std::string, 16> mapped;  // ZDOS_A..ZDOS_P as given, checked when reported
    std::optional<std::string> current;  // ZDOS_CURRENT that names no drive
    std::optional<std::string> codePage; // ZDOS_CODEPAGE that names no code page
    std::optional<std::string> paper;    // ZDOS_PAPER, ZDOS_CPI, ZDOS_LPI not taken
    std::optional<std::string> cpi;
    std::optional<std::string> lpi;
    std::optional<std::string> printerKind;  // ZDOS_PRINTER that is not escp or plain
};

struct HostSettings {
    std::string programName = "zdos";
    std::array<std::string, 16> drives;  // empty: no such drive
    uint8_t currentDrive = 2;            // 0 = A:
    PrinterMaker makePrinter = nullptr;  // none: the machine has no printer
    std::string printer = "PRN.TXT";     // a path, or '|' and a shell command
    PdfSettings pdf;                     // for a printer path ending in ".pdf"
    // TMPDIR, else /tmp: where the PDF printer's store and a large decoded image lie.
    std::string temporaryFolder = "/tmp";
    // Where the default printer file lies, when ZDOS_PRN did not choose one: said on a
    // terminal at the end of a run that printed.
    std::string defaultPrinterPath;
    ConsoleUse use = ConsoleUse::OutputOnly;
    int codePage = kDefaultCodePage;     // 437 or 850: names, arguments and the console
    // The locale's character set, which a terminal on the console speaks ("UTF-8",
    // "ISO-8859-1", ...); empty: the console's bytes pass as they are.
    std::string characterSet;
    int inFd = 0;
    int outFd = 1;
    int errorFd = 2;
    bool outputClosed = false;           // standard output was closed at start
    SetupMistakes mistakes;
};

// Reads ZDOS_A..ZDOS_P, ZDOS_CURRENT, ZDOS_CODEPAGE, the locale's character set and,
// for a program with a printer (`makePrinter`), ZDOS_PRN, ZDOS_PRINTER, ZDOS_PAPER,
// ZDOS_CPI, ZDOS_LPI and TMPDIR: the one place the host reads its environment, once, at start, before the
// command tail is built in the code page it names. A current drive without its own
// mapping is the working directory. A bad ZDOS_CURRENT is C:, a bad ZDOS_CODEPAGE 437, a
// bad paper or pitch the default; each such value is kept for its line.
HostSettings ReadSettings(const char* programName, ConsoleUse use, int errorFd, PrinterMaker makePrinter = nullptr);

// The set-up lines, one each on the settings' `errorFd`: a bad ZDOS_CURRENT, a drive
// path that is not there or a disk list that cannot be read, an empty printer command, a
// bad ZDOS_CODEPAGE, a bad paper or pitch. The run goes on with what ReadSettings took.
void ReportSettings(const HostSettings& settings);

// The PDF printer's settings alone, for a host tool that draws printouts: ZDOS_PRINTER,
// ZDOS_PAPER, ZDOS_CPI and ZDOS_LPI, each value it does not take kept for its line (and
// the default taken); ReportPdfSettings writes those lines.
PdfSettings PdfSettingsFromEnvironment(SetupMistakes& mistakes);
// A paper as ZDOS_PAPER gives it: a size WIDTHxHEIGHTmm (false when the printer cannot use
// it), else the name of a paper, looked up in libpaper when the printer is made.
bool TakePaperSetting(std::string_view paper, PdfSettings& settings);
void ReportPdfSettings(const char* programName, int errorFd, const SetupMistakes& mistakes);

// ReadSettings, then ReportSettings.
HostSettings SettingsFromEnvironment(const char* programName, ConsoleUse use, int errorFd,
                                     PrinterMaker makePrinter = nullptr);

}  // namespace platform::host
