// The settings of host_settings.h: the one place the host reads its environment.
#include "platform/host/host_settings.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform::host {
namespace {

std::string WorkingDirectory()
{
    char path[4096];
    return ::getcwd(path, sizeof(path)) != nullptr ? std::string(path) : std::string(".");
}

// The set-up mistakes a user makes most, each said at start in one line naming the
// setting, its value and what the run makes of it.
void ReportPrinterSetting(const char* programName, int errorFd, const std::string& printer)
{
    if (printer.front() == '|' && printer.find_first_not_of(" \t", 1) == std::string::npos)
        WriteErrorLine(errorFd, programName, {"ZDOS_PRN=\"", Shortenable(printer),
                                              "\": the printer command is empty; printer output will be lost"});
}

void ReportDriveSetting(const char* programName, int errorFd, char letter, const std::string& mapping)
{
    const bool list = mapping.front() == '@';
    const std::string path = list ? mapping.substr(1) : mapping;
    struct stat info {};
    const bool found = ::stat(path.c_str(), &info) == 0;
    const char* reason = found ? nullptr : std::strerror(errno);
    if (found && list && !S_ISREG(info.st_mode))
        reason = "not a regular file";
    else if (found && list && ::access(path.c_str(), R_OK) != 0)
        reason = std::strerror(errno);
    if (reason == nullptr)
        return;
    const char drive[] = {letter, ':', '\0'};
    WriteMappingLine(errorFd, programName, letter, mapping,
                     {list ? "cannot read the disk list: " : "", reason, "; drive ", drive,
                      list ? " has no disks" : " has no disk ready"});
}

bool ParsePitch(const char* text, double low, double high, double& pitch)
{
    const char* end = text + std::strlen(text);
    double value = 0;
    const auto [stop, failure] = std::from_chars(text, end, value);
    if (failure != std::errc() || stop != end || !(value >= low && value <= high))
        return false;
    pitch = value;
    return true;
}

// A paper size in millimetres, WIDTHxHEIGHTmm ("210x297mm", "215.9X279.4MM"), that the
// printer can use; false for anything else.
bool ParseMillimetres(std::string_view text, Paper& paper)
{
    if (text.size() < 2 || ::strncasecmp(text.data() + text.size() - 2, "mm", 2) != 0)
        return false;
    text.remove_suffix(2);
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return false;
    double millimetres[2] = {0, 0};
    const std::string_view sides[2] = {text.substr(0, x), text.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        const char* end = sides[i].data() + sides[i].size();
        const auto [stop, failure] = std::from_chars(sides[i].data(), end, millimetres[i], std::chars_format::fixed);
        if (sides[i].empty() || failure != std::errc() || stop != end)
            return false;
    }
    const Paper size{millimetres[0] * kPointsPerMillimetre, millimetres[1] * kPointsPerMillimetre};
    if (!IsUsablePaper(size))
        return false;
    paper = size;
    return true;
}

// A ZDOS_PAPER that begins with a digit and ends in "mm" is a size in millimetres,
// anything else the name of a paper ("4A0" too), which the printer looks up in libpaper.
bool LooksLikeSize(std::string_view paper)
{
    return paper.size() > 2 && paper[0] >= '0' && paper[0] <= '9' &&
           ::strncasecmp(paper.data() + paper.size() - 2, "mm", 2) == 0;
}

}  // namespace

bool TakePaperSetting(std::string_view paper, PdfSettings& settings)
{
    settings.paperSet = false;
    settings.paperName.clear();
    if (!LooksLikeSize(paper)) {
        settings.paperName = paper;
        return true;
    }
    settings.paperSet = ParseMillimetres(paper, settings.paper);
    return settings.paperSet;
}

// ZDOS_PRINTER, ZDOS_PAPER, ZDOS_CPI and ZDOS_LPI; a value the printer does not take is
// kept for its line and the default taken.
PdfSettings PdfSettingsFromEnvironment(SetupMistakes& mistakes)
{
    PdfSettings settings;
    if (const char* kind = std::getenv("ZDOS_PRINTER"); kind != nullptr && kind[0] != '\0') {
        if (::strcasecmp(kind, "plain") == 0)
            settings.printer = PrinterKind::Plain;
        else if (::strcasecmp(kind, "escp") != 0)
            mistakes.printerKind = kind;
    }
    if (const char* paper = std::getenv("ZDOS_PAPER");
        paper != nullptr && paper[0] != '\0' && !TakePaperSetting(paper, settings))
        mistakes.paper = paper;
    if (const char* cpi = std::getenv("ZDOS_CPI"); cpi != nullptr && cpi[0] != '\0' &&
                                                   !ParsePitch(cpi, kMinCpi, kMaxCpi, settings.cpi))
        mistakes.cpi = cpi;
    if (const char* lpi = std::getenv("ZDOS_LPI"); lpi != nullptr && lpi[0] != '\0' &&
                                                   !ParsePitch(lpi, kMinLpi, kMaxLpi, settings.lpi))
        mistakes.lpi = lpi;
    return settings;
}

HostSettings ReadSettings(const char* programName, ConsoleUse use, int errorFd, PrinterMaker makePrinter)
{
    HostSettings settings;
    settings.programName = programName;
    settings.use = use;
    settings.errorFd = errorFd;
    settings.makePrinter = makePrinter;
    for (size_t i = 0; i < settings.drives.size(); ++i) {
        const std::array<char, 7> name = DriveSettingName(static_cast<char>('A' + i));
        if (const char* value = std::getenv(name.data()))
            settings.drives[i] = value;
    }
    // The drives as the user mapped them, for their lines: the current drive's own
    // mapping may be the working directory below.
    settings.mistakes.mapped = settings.drives;
    if (const char* current = std::getenv("ZDOS_CURRENT")) {
        const char letter = static_cast<char>(current[0] & ~0x20);
        if (letter >= 'A' && letter <= 'P' && current[1] == '\0')
            settings.currentDrive = static_cast<uint8_t>(letter - 'A');
        else
            settings.mistakes.current = current;
    }
    if (settings.drives[settings.currentDrive].empty())
        settings.drives[settings.currentDrive] = WorkingDirectory();
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0')
        settings.temporaryFolder = tmp;
    if (makePrinter != nullptr) {
        if (const char* printer = std::getenv("ZDOS_PRN"); printer != nullptr && printer[0] != '\0')
            settings.printer = printer;
        else
            settings.defaultPrinterPath = WorkingDirectory() + "/" + settings.printer;
        if (IsPdfDestination(settings.printer))
            settings.pdf = PdfSettingsFromEnvironment(settings.mistakes);
        settings.pdf.temporaryFolder = settings.temporaryFolder;
    } else {
        settings.printer.clear();
    }
    if (const char* page = std::getenv("ZDOS_CODEPAGE"); page != nullptr && page[0] != '\0') {
        settings.codePage = CodePageNumber(page);
        if (settings.codePage == 0) {
            settings.codePage = kDefaultCodePage;
            settings.mistakes.codePage = page;
        }
    }
    settings.characterSet = EnvironmentCharacterSet();
    return settings;
}

void ReportSettings(const HostSettings& settings)
{
    const char* programName = settings.programName.c_str();
    const int errorFd = settings.errorFd;
    const SetupMistakes& mistakes = settings.mistakes;
    if (mistakes.current)
        WriteErrorLine(errorFd, programName,
                       {"ZDOS_CURRENT=\"", Shortenable(*mistakes.current), "\" is not a drive letter A-P; C: is current"});
    for (size_t i = 0; i < mistakes.mapped.size(); ++i) {
        if (!mistakes.mapped[i].empty())
            ReportDriveSetting(programName, errorFd, static_cast<char>('A' + i), mistakes.mapped[i]);
    }
    if (settings.makePrinter != nullptr && settings.defaultPrinterPath.empty())
        ReportPrinterSetting(programName, errorFd, settings.printer);
    if (mistakes.codePage)
        WriteErrorLine(errorFd, programName, {"ZDOS_CODEPAGE=\"", Shortenable(*mistakes.codePage),
                                              "\" is not a code page of this machine (437 or 850); 437 is taken"});
    ReportPdfSettings(programName, errorFd, mistakes);
}

void ReportPdfSettings(const char* programName, int errorFd, const SetupMistakes& mistakes)
{
    if (mistakes.printerKind)
        WriteErrorLine(errorFd, programName, {"ZDOS_PRINTER=\"", Shortenable(*mistakes.printerKind),
                                              "\" is not escp or plain; escp is taken"});
    if (mistakes.paper)
        WriteErrorLine(errorFd, programName, {"ZDOS_PAPER=\"", Shortenable(*mistakes.paper), "\" is not a size WIDTHxHEIGHTmm of 50.8 to 5080 mm a side; the system's paper is taken"});
    if (mistakes.cpi)
        WriteErrorLine(errorFd, programName, {"ZDOS_CPI=\"", Shortenable(*mistakes.cpi),
                                              "\" is not a pitch of 4 to 40 characters per inch; the pitch fits the printout"});
    if (mistakes.lpi)
        WriteErrorLine(errorFd, programName, {"ZDOS_LPI=\"", Shortenable(*mistakes.lpi),
                                              "\" is not a pitch of 2 to 24 lines per inch; the pitch fits the printout"});
}

HostSettings SettingsFromEnvironment(const char* programName, ConsoleUse use, int errorFd, PrinterMaker makePrinter)
{
    HostSettings settings = ReadSettings(programName, use, errorFd, makePrinter);
    ReportSettings(settings);
    return settings;
}

}  // namespace platform::host
