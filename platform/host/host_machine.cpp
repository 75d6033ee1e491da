// The host machine and the program entry of host_machine.h. Takes argv and the
// environment; each program's main calls RunProgram.
#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/host/console/host_console.h"
#include "platform/host/drives/host_drives.h"
#include "platform/host/drives/host_files.h"
#include "platform/host/drives/lazy_drive.h"
#include "platform/host/run/command_tail.h"
#include "platform/host/run/file_descriptor.h"
#include "platform/host/run/host_run.h"
#include "platform/host/run/host_signals.h"
#include "platform/host/run/memory_ceiling.h"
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

// The printer of a machine built without one (ARKIV's): the programs that run on it
// never print, and a byte that came would go nowhere.
class NoPrinter final : public RunPrinter {
public:
    void WriteChar(uint8_t) override {}
    void Finish() override {}
    std::string FilePath() const override { return {}; }
    bool Used() const override { return false; }
};

// The machine's code page: the one the settings name, or 437 (said once the machine's
// lines can be written) when the C library lacks its character set.
CodePage PageOf(int number, bool& missing)
{
    CodePage page;
    missing = number != page.Number() && !page.Load(number);
    return page;
}

std::unique_ptr<RunPrinter> PrinterOf(HostRun& run, const HostSettings& settings, const CodePage& codePage)
{
    if (settings.makePrinter == nullptr)
        return std::make_unique<NoPrinter>();
    return settings.makePrinter(run, settings.printer, settings.pdf, codePage);
}

ConsoleSettings ConsoleOf(const HostSettings& settings)
{
    return {.inFd = settings.inFd,
            .outFd = settings.outFd,
            .use = settings.use,
            .characterSet = settings.characterSet,
            .outputClosed = settings.outputClosed};
}

}  // namespace

// One code page for the whole machine: names, the file name parse, the console and the
// printer are built with it.
struct MachineParts final : EndOfRun {
    MachineParts(const HostSettings& settings, const CommandTail& tail)
        : programName(settings.programName),
          defaultPrinterPath(settings.defaultPrinterPath),
          errorFd(settings.errorFd),
          outputIsErrorFile(SameFile(settings.outFd, settings.errorFd)),
          tail(tail),
          codePage(PageOf(settings.codePage, pageMissing)),
          run(programName, settings.errorFd),
          console(run, ConsoleOf(settings), codePage),
          printer(PrinterOf(run, settings, codePage)),
          files(drives, run, console.KeysRead(), &codePage),
          dates(drives)
    {
        run.SetEndOfRun(this);
        if (pageMissing) {
            const std::string number = std::to_string(settings.codePage);
            run.Warn({"code page ", number, " is not in the C library's character sets; 437 is taken"});
        }
        drives.current = settings.currentDrive;
        for (size_t i = 0; i < kDriveCount; ++i) {
            if (settings.drives[i].empty())
                continue;
            DriveContext context;
            context.letter = static_cast<char>('A' + i);
            context.printerPath = printer->FilePath();
            context.keysRead = console.KeysRead();
            context.run = &run;
            context.codePage = &codePage;
            context.temporaryFolder = settings.temporaryFolder;
            // Made at its first use: a start tells and lists no drive's mapping.
            drives.backends[i] = std::make_unique<LazyDrive>(settings.drives[i], context);
        }
    }

    void FlushAndRestore() override
    {
        files.CloseAll();
        printer->Finish();
        console.Flush();
        console.RestoreTerminal();
        NameDefaultPrinterFile();
    }

    void FlushConsole() override { console.Flush(); }

    bool ConsoleMidLine() override { return outputIsErrorFile && !console.AtLineStart(); }

    // Someone at a terminal who set no printer learns where the listings went.
    void NameDefaultPrinterFile()
    {
        if (defaultPrinterPath.empty() || !printer->Used() || ::isatty(errorFd) != 1)
            return;
        run.Warn({"printer output went to ", Shortenable(defaultPrinterPath), " (ZDOS_PRN chooses another printer)"});
        defaultPrinterPath.clear();
    }

    std::string programName;
    std::string defaultPrinterPath;
    int errorFd;
    bool outputIsErrorFile;
    CommandTail tail;
    bool pageMissing = false;
    CodePage codePage;
    HostRun run;
    HostConsole console;
    std::unique_ptr<RunPrinter> printer;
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
    return {parts->files, parts->console, *parts->printer, parts->dates, parts->run, parts->tail};
}

const CodePage& HostMachine::Page() const { return parts->codePage; }

void HostMachine::Start() { parts->console.Start(); }

void HostMachine::Finish() { parts->FlushAndRestore(); }

int HostMachine::End()
{
    parts->run.BeginEnd();
    Finish();
    return parts->run.FinishedStatus();
}

namespace {

// A program started with a standard descriptor closed would otherwise hand that number
// to the first file it opens, and read or write the file as the console: /dev/null
// takes the number instead. Returns the closed ones, bit n for descriptor n.
unsigned OpenMissingStandardDescriptors()
{
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        closed |= 1u << fd;
        FileDescriptor opened(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
        if (opened.Get() == fd)
            (void)opened.Release();  // it is the standard descriptor now
        else if (opened)
            ::dup2(opened.Get(), fd);
    }
    return closed;
}

std::string_view BaseName(const char* path)
{
    const std::string_view p = path != nullptr ? path : "zdos";
    const size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The command tail in the settings' code page, from the locale's character set (a bad value is
// reported with the other settings, once the tail is made); false, with one line on
// standard error, when it cannot be made.
bool TailFromArguments(std::string_view name, std::span<const char* const> arguments, int pageNumber,
                       const std::string& characterSet, CommandTail& tail)
{
    CodePage codePage;
    if (pageNumber != codePage.Number())
        codePage.Load(pageNumber);
    const TailOutcome outcome = BuildCommandTail(arguments, codePage, tail, characterSet);
    const std::string number = std::to_string(outcome.argument + 1);
    const std::string page = std::to_string(codePage.Number());
    switch (outcome.status) {
    case TailStatus::Built:
        return true;
    case TailStatus::TooLong:
        WriteErrorLine(2, name, {"command line too long: the arguments take ", std::to_string(outcome.needed),
                                 " characters, at most 126 fit"});
        return false;
    case TailStatus::NotInCodePage: {
        // The argument is shown when it is plain text (nothing that would break the line).
        const std::string_view argument = arguments[outcome.argument];
        const bool plain = std::none_of(argument.begin(), argument.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        WriteErrorLine(2, name, {"argument ", number, plain ? " (\"" : "", Shortenable(plain ? argument : ""),
                                 plain ? "\")" : "", " holds a character that code page ", page, " lacks"});
        return false;
    }
    case TailStatus::NotUtf8:
        WriteErrorLine(2, name, {"argument ", number, " holds bytes that are not UTF-8"});
        return false;
    case TailStatus::NotInSet:
        WriteErrorLine(2, name, {"argument ", number, " holds bytes that are not ", characterSet,
                                 ", the locale's character set"});
        return false;
    case TailStatus::HoldsReturn:
        WriteErrorLine(2, name, {"argument ", number, " holds a carriage return, which would end the command line"});
        return false;
    }
    return false;
}

// Each part to `fd` in turn; the first failure ends it.
DrainOutcome WriteParts(int fd, std::initializer_list<std::string_view> parts)
{
    for (std::string_view part : parts) {
        if (const DrainOutcome outcome = DrainBuffer(fd, part); outcome.end != DrainEnd::Done)
            return outcome;
    }
    return {};
}

// What "--help" or "--version" alone prints; the printer's lines only for a machine
// that has a printer.
DrainOutcome WriteHostAnswer(std::string_view asked, const HostHelp& help, bool printer)
{
    if (asked == "--version")
        return WriteParts(1, {help.program, usage::kPackage, ZDOS_VERSION "\n", help.versionLine, usage::kCopyright,
                              usage::kLicence});
    return WriteParts(1, {help.usage, usage::kSettingsHead, usage::kDrives, printer ? usage::kPrinter : "",
                          usage::kCodePage, printer ? usage::kPdfPage : "", "\n", help.usageEnd});
}

}  // namespace

int RunProgram(int argc, char** argv, ConsoleUse use, void (*program)(platform::Services&), const HostHelp& help,
               PrinterMaker makePrinter)
{
    const unsigned closed = OpenMissingStandardDescriptors();
    const bool outputClosed = (closed & 2u) != 0;
    const std::string name(BaseName(argc > 0 ? argv[0] : nullptr));
    // Only the whole command line "--help" or "--version" is the host's; "--help x" and
    // the like reach the program as they are.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "--version")) {
        const DrainOutcome written =
            outputClosed ? DrainOutcome{DrainEnd::Failed, EBADF} : WriteHostAnswer(argv[1], help, makePrinter != nullptr);
        if (written.end == DrainEnd::Done)
            return 0;
        WriteErrorLine(2, name, {"standard output: cannot write: ", std::strerror(written.error)});
        return 1;
    }
    CommandTail tail;
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), static_cast<size_t>(argc > 1 ? argc - 1 : 0));
    // The settings first, so that their mistakes are said even when the command line is
    // then refused, and the tail is made in the code page they name.
    HostSettings settings = SettingsFromEnvironment(name.c_str(), use, 2, makePrinter);
    settings.outputClosed = outputClosed;
    if (!TailFromArguments(name, arguments, settings.codePage, settings.characterSet, tail))
        return 2;
    signals::Install();
    (void)CapDataMemory();
    HostMachine machine(settings, tail);
    machine.Start();
    platform::Services services = machine.Services();
    program(services);
    return machine.End();
}

}  // namespace platform::host
