// The host machine and the program entry of host_machine.h. Takes argv and the
// environment; each program's main calls RunProgram.
#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/host/run/command_tail.h"
#include "platform/host/drives/host_drives.h"
#include "platform/host/drives/host_files.h"
#include "platform/host/printer/host_printer.h"
#include "platform/host/run/host_signals.h"
#include "platform/host/settings_usage.h"

#ifndef ZDOS_VERSION
#define ZDOS_VERSION "1.0.0"
#endif

namespace platform::host {
namespace {

// Standard output and standard error lead to one terminal or file.
bool SameFile(int a, int b)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

struct MachineParts final : EndOfRun {
    MachineParts(const HostSettings& settings, const CommandTail& tail)
        : programName(settings.programName),
          defaultPrinterPath(settings.defaultPrinterPath),
          errorFd(settings.errorFd),
          outputIsErrorFile(SameFile(settings.outFd, settings.errorFd)),
          tail(tail),
          events(programName, settings.errorFd),
          console(events, settings.inFd, settings.outFd, settings.use),
          printer(events, settings.printer),
          files(drives, events, console.KeysRead()),
          dates(drives)
    {
        events.SetEndOfRun(this);
        UseCodePage(settings);
        drives.current = settings.currentDrive;
        for (size_t i = 0; i < kDriveCount; ++i) {
            if (settings.drives[i].empty())
                continue;
            DriveContext context;
            context.letter = static_cast<char>('A' + i);
            context.printerPath = printer.FilePath();
            context.keysRead = console.KeysRead();
            context.events = &events;
            context.codePage = &codePage;
            drives.backends[i] = MakeDriveBackend(settings.drives[i], context);
        }
    }

    // One code page for the whole machine: names, the file name parse, the console and
    // the printer take it from here.
    void UseCodePage(const HostSettings& settings)
    {
        if (settings.codePage != codePage.Number() && !codePage.Load(settings.codePage)) {
            const std::string number = std::to_string(settings.codePage);
            events.Warn({"code page ", number, " is not in the C library's character sets; 437 is taken"});
        }
        files.SetCodePage(codePage);
        console.SetCodePage(codePage, settings.characterSet);
        printer.SetCodePage(codePage);
    }

    void FlushAndRestore() override
    {
        files.CloseAll();
        printer.Finish();
        console.Flush();
        console.RestoreTerminal();
        NameDefaultPrinterFile();
    }

    void FlushConsole() override { console.Flush(); }

    bool ConsoleMidLine() override { return outputIsErrorFile && !console.AtLineStart(); }

    // Someone at a terminal who set no printer learns where the listings went.
    void NameDefaultPrinterFile()
    {
        if (defaultPrinterPath.empty() || !printer.Used() || ::isatty(errorFd) != 1)
            return;
        events.Warn({"printer output went to ", defaultPrinterPath, " (ZDOS_PRN chooses another printer)"});
        defaultPrinterPath.clear();
    }

    std::string programName;
    std::string defaultPrinterPath;
    int errorFd;
    bool outputIsErrorFile;
    CommandTail tail;
    CodePage codePage;
    HostEvents events;
    HostConsole console;
    HostPrinter printer;
    DriveTable drives;
    HostFiles files;
    HostDrivesAndDate dates;
};

HostMachine::HostMachine(const HostSettings& settings, const CommandTail& tail)
    : parts(std::make_unique<MachineParts>(settings, tail))
{
}

HostMachine::~HostMachine() { Finish(); }

platform::Services HostMachine::Services()
{
    return {parts->files, parts->console, parts->printer, parts->dates, parts->events, parts->tail};
}

const CodePage& HostMachine::Page() const { return parts->codePage; }

void HostMachine::Start() { parts->console.Start(); }

void HostMachine::Finish() { parts->FlushAndRestore(); }

int HostMachine::End()
{
    parts->events.BeginEnd();
    Finish();
    return parts->events.FinishedStatus();
}

namespace {

bool WriteError(int fd, std::initializer_list<std::string_view> parts)
{
    for (std::string_view part : parts) {
        if (!WriteAll(fd, part))
            return false;
    }
    return true;
}

// The set-up mistakes a user makes most, each said at start in one line naming the
// setting, its value and what the run makes of it.
void ReportPrinterSetting(const char* programName, int errorFd, const std::string& printer)
{
    if (printer.front() == '|' && printer.find_first_not_of(" \t", 1) == std::string::npos)
        WriteError(errorFd, {programName, ": ZDOS_PRN=\"", printer,
                             "\": the printer command is empty; printer output will be lost\n"});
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
    const char name[] = {'Z', 'D', 'O', 'S', '_', letter, '\0'};
    const char drive[] = {letter, ':', '\0'};
    WriteError(errorFd, {programName, ": ", name, "=\"", mapping, "\": ", list ? "cannot read the disk list: " : "",
                         reason, "; drive ", drive, list ? " has no disks" : " has no disk ready", "\n"});
}

std::string WorkingDirectory()
{
    char path[4096];
    return ::getcwd(path, sizeof(path)) != nullptr ? std::string(path) : std::string(".");
}

// A program started with a standard descriptor closed would otherwise hand that number
// to the first file it opens, and read or write the file as the console.
void OpenMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

std::string_view BaseName(const char* path)
{
    const std::string_view p = path != nullptr ? path : "zdos";
    const size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The command tail in the machine's code page; false, with one line on standard error,
// when it cannot be made.
bool TailFromArguments(std::string_view name, std::span<const char* const> arguments, int codePageNumber,
                       CommandTail& tail)
{
    CodePage codePage;
    if (codePageNumber != codePage.Number())
        codePage.Load(codePageNumber);
    const TailOutcome outcome = BuildCommandTail(arguments, codePage, tail);
    const std::string number = std::to_string(outcome.argument + 1);
    const std::string page = std::to_string(codePage.Number());
    switch (outcome.status) {
    case TailStatus::Built:
        return true;
    case TailStatus::TooLong:
        WriteError(2, {name, ": command line too long: the arguments take ", std::to_string(outcome.needed),
                       " characters, at most 126 fit\n"});
        return false;
    case TailStatus::NotInCodePage: {
        // The argument is shown when it is plain text (nothing that would break the line).
        const std::string_view argument = arguments[outcome.argument];
        const bool plain = std::none_of(argument.begin(), argument.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        WriteError(2, {name, ": argument ", number, plain ? " (\"" : "", plain ? argument : "", plain ? "\")" : "",
                       " holds a character that code page ", page, " lacks\n"});
        return false;
    }
    case TailStatus::NotUtf8:
        WriteError(2, {name, ": argument ", number, " holds bytes that are not UTF-8\n"});
        return false;
    case TailStatus::HoldsReturn:
        WriteError(2, {name, ": argument ", number, " holds a carriage return, which would end the command line\n"});
        return false;
    }
    return false;
}

// What "--help" or "--version" alone prints; false when standard output takes it not.
bool WriteHostAnswer(std::string_view asked, const HostHelp& help)
{
    if (asked == "--version")
        return WriteError(1, {help.program, usage::kPackage, ZDOS_VERSION "\n", help.versionLine, usage::kCopyright,
                              usage::kLicence});
    const bool printer = help.settings == HelpSettings::DrivesAndPrinter;
    return WriteError(1, {help.usage, usage::kSettingsHead, usage::kDrives, printer ? usage::kPrinter : "",
                          usage::kCodePage, printer ? usage::kPdfPage : "", "\n", help.usageEnd});
}

}  // namespace

HostSettings SettingsFromEnvironment(const char* programName, ConsoleUse use, int errorFd)
{
    HostSettings settings;
    settings.programName = programName;
    settings.use = use;
    settings.errorFd = errorFd;
    for (size_t i = 0; i < kDriveCount; ++i) {
        const char name[] = {'Z', 'D', 'O', 'S', '_', static_cast<char>('A' + i), '\0'};
        if (const char* value = std::getenv(name))
            settings.drives[i] = value;
    }
    if (const char* current = std::getenv("ZDOS_CURRENT")) {
        const char letter = static_cast<char>(current[0] & ~0x20);
        if (letter >= 'A' && letter <= 'P' && current[1] == '\0')
            settings.currentDrive = static_cast<uint8_t>(letter - 'A');
        else
            WriteError(errorFd, {programName, ": ZDOS_CURRENT=\"", current, "\" is not a drive letter A-P; C: is current\n"});
    }
    for (size_t i = 0; i < kDriveCount; ++i) {
        if (!settings.drives[i].empty())
            ReportDriveSetting(programName, errorFd, static_cast<char>('A' + i), settings.drives[i]);
    }
    if (settings.drives[settings.currentDrive].empty())
        settings.drives[settings.currentDrive] = WorkingDirectory();
    if (const char* printer = std::getenv("ZDOS_PRN"); printer != nullptr && printer[0] != '\0') {
        settings.printer = printer;
        ReportPrinterSetting(programName, errorFd, settings.printer);
    } else {
        settings.defaultPrinterPath = WorkingDirectory() + "/" + settings.printer;
    }
    if (const char* page = std::getenv("ZDOS_CODEPAGE"); page != nullptr && page[0] != '\0') {
        settings.codePage = CodePageNumber(page);
        if (settings.codePage == 0) {
            settings.codePage = kDefaultCodePage;
            WriteError(errorFd, {programName, ": ZDOS_CODEPAGE=\"", page,
                                 "\" is not a code page of this machine (437 or 850); 437 is taken\n"});
        }
    }
    settings.characterSet = EnvironmentCharacterSet();
    return settings;
}

int RunProgram(int argc, char** argv, ConsoleUse use, void (*program)(platform::Services&), const HostHelp& help)
{
    OpenMissingStandardDescriptors();
    const std::string name(BaseName(argc > 0 ? argv[0] : nullptr));
    // Only the whole command line "--help" or "--version" is the host's; "--help x" and
    // the like reach the program as they are.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "--version")) {
        if (WriteHostAnswer(argv[1], help))
            return 0;
        WriteError(2, {name, ": standard output: cannot write: ", std::strerror(errno), "\n"});
        return 1;
    }
    // The settings first, so that their mistakes are said even when the command line is
    // then refused, and the tail is made in the code page they name.
    const HostSettings settings = SettingsFromEnvironment(name.c_str(), use, 2);
    CommandTail tail;
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), static_cast<size_t>(argc > 1 ? argc - 1 : 0));
    if (!TailFromArguments(name, arguments, settings.codePage, tail))
        return 2;
    signals::Install();
    HostMachine machine(settings, tail);
    machine.Start();
    platform::Services services = machine.Services();
    program(services);
    return machine.End();
}

}  // namespace platform::host
