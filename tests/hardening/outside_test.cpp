// Every way in from outside, with the real binaries where it concerns the host: a file
// that vanishes between the search and the open, a drive whose directory changes during
// a capture, a listing drive that fills up at every byte of a small listing, a printer
// command that stops early, a closed standard input and a terminal that hangs up.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk_cataloguer/catalog_session.h"
#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"
#include "tests/support/escaped.h"
#include "tests/support/exec_line.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_job.h"
#include "tests/support/watched_files.h"

namespace {

namespace fs = std::filesystem;

using testing_support::Escaped;

struct TempDir : testing_support::TempFolder {
    TempDir() : TempFolder("zdos-outside") {}
};

using testing_support::ReadAll;
using testing_support::WriteAll;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> args;          // the program first
    std::vector<std::string> env;           // added to PATH and TZ
    std::string input;                      // standard input, from a file
    bool closeInput = false;
    long fileSizeLimit = -1;                // bytes, for every file the program writes
};

std::string Drain(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return bytes;
}

// Runs the program with its output and errors on pipes (so a file size limit does not
// cut them) and gives up on it after 20 seconds.
Outcome RunProgram(const Launch& launch)
{
    TempDir io;
    WriteAll(io.path / "in", launch.input);
    const fs::path errFile = io.path / "err";
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const testing_support::ExecLine line(launch.args, launch.env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (launch.closeInput) {
            ::close(0);
        } else {
            const int in = ::open((io.path / "in").c_str(), O_RDONLY);
            ::dup2(in, 0);
        }
        ::dup2(out[1], 1);
        ::close(out[0]);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        if (launch.fileSizeLimit >= 0) {
            const rlimit limit = {static_cast<rlim_t>(launch.fileSizeLimit), static_cast<rlim_t>(launch.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        line.Exec();
    }
    ::close(out[1]);
    Outcome outcome;
    outcome.out = Drain(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = ReadAll(errFile);
    return outcome;
}

const std::string kClear = "\x1B" "E";
const std::string kVersion = "\r\nARKIV Version 1.25\r\n";
const std::string kDrivePrompt =
    "\r\n\nUse Cntrl-C to begin next program phase.\r\nEnter drive to catalog <default drive>   >";
const std::string kAnother = "\r\nAnother catalog session?  (R,Y,N,A,S,K,D)  <N>   >";
const std::string kPreparing = "\r\n\nPreparing file.\r\n\n";
const std::string kWriteError = "\a\r\nFile write error.\r\n";
const std::string kFoliosBanner = "FOLIOS Version 4.07\r\nPrints text files as numbered, paginated listings.\r\n\n";
const std::string kReadError = "Read error on data -- file closed.\r\n\a";

std::string ListingPrompt(const char* number)
{
    return std::string("\r\nUse Cntrl-C to quit.\r\nPlace a disk in drive A: for ARKIV") + number +
           ".DAT creation and\r\npress any other key when ready.....";
}

TEST(FromOutside, AListingDriveThatFillsUpAtEveryByteKeepsWhatFitAndTheCatalogue)
{
    TempDir dir;
    const fs::path a = dir.Sub("a"), b = dir.Sub("b");
    WriteAll(b / "ONE.TXT", "one");
    const std::vector<std::string> env = {"ZDOS_A=" + a.string(), "ZDOS_B=" + b.string(), "ZDOS_CURRENT=A"};
    // B, a second key that leaves the default B: (so the Ctrl-C is noticed at the next
    // prompt), the listing, then N.
    const std::string keys = "b\r\x03 N";
    const Outcome whole = RunProgram({{ARKIV_BINARY}, env, keys});
    const std::string listing = ReadAll(a / "ARKIV01.DAT");
    ASSERT_EQ(listing.size(), 84u + 2 + 50 + 2 + 27 + 3) << Escaped(listing);
    const std::string before = kClear + kVersion + kDrivePrompt + "B:" + kDrivePrompt + ListingPrompt("01") +
                               kPreparing;
    ASSERT_EQ(Escaped(whole.out), Escaped(before + kAnother + kClear));

    for (size_t n = 0; n < listing.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "the drive holds " << n << " bytes");
        fs::remove(a / "ARKIV01.DAT");
        const Outcome full = RunProgram({{ARKIV_BINARY}, env, keys, false, static_cast<long>(n)});
        // The listing's last bytes could not be written at its close: lost output.
        EXPECT_EQ(full.status, 1);
        // Standard error is a file under the same size limit: what fits of the line.
        const std::string said = "arkiv: drive A: file ARKIV01.DAT (" + (a / "ARKIV01.DAT").string() +
                                 "): written bytes did not fit when it was closed: ";
        const size_t shown = std::min(n, said.size());
        EXPECT_EQ(full.err.substr(0, shown), said.substr(0, shown));
        EXPECT_EQ(Escaped(full.out), Escaped(before + kWriteError + kAnother + kClear));
        EXPECT_EQ(Escaped(ReadAll(a / "ARKIV01.DAT")), Escaped(listing.substr(0, n)));
    }
}

TEST(FromOutside, APrinterCommandThatStopsEarlyIsNamedAndTheRunEnds)
{
    TempDir dir;
    const fs::path c = dir.Sub("c");
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text += "a line of text that goes to a printer which will not take it all\r\n";
    WriteAll(c / "BIG.TXT", text);
    struct Case {
        std::string command;
        std::string said;  // what standard error must name
    };
    const Case cases[] = {
        {"|head -c 100 > " + (dir.path / "head.out").string(), "stopped taking output"},
        {"|exit 3", "stopped taking output"},
        {"|cat > /dev/null; exit 4", "failed with exit status 4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const Outcome r = RunProgram({{FOLIOS_BINARY, "BIG.TXT"}, {"ZDOS_C=" + c.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=" + k.command}, ""});
        EXPECT_EQ(r.status, 1);  // printer output lost
        EXPECT_EQ(Escaped(r.out), Escaped(kFoliosBanner));
        EXPECT_NE(r.err.find(k.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.command.substr(1)), std::string::npos) << r.err;
    }
    const std::string head = ReadAll(dir.path / "head.out");
    EXPECT_EQ(head.size(), 100u);
    EXPECT_TRUE(head.starts_with("BIG.TXT     ")) << Escaped(head);
}

TEST(FromOutside, AFileThatVanishesAfterTheSearchIsReportedAndTheRunGoesOn)
{
    TempDir dir;
    const fs::path c = dir.Sub("c");
    // A.TXT is long enough that the printer command runs, and removes B.TXT, while A.TXT is
    // still being printed: the printer's buffer and the pipe fill up before it is done.
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "line\n";
    WriteAll(c / "A.TXT", text);
    WriteAll(c / "B.TXT", "gone before it is opened\n");
    WriteAll(c / "C.TXT", "still here\n");
    const fs::path printed = dir.path / "printed";
    const std::string printer = "|rm " + (c / "B.TXT").string() + "; cat > " + printed.string();
    const Outcome r = RunProgram({{FOLIOS_BINARY, "/nln", "*.TXT"}, {"ZDOS_C=" + c.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=" + printer}, ""});
    EXPECT_EQ(r.status, 1);  // a file ended with its read error
    EXPECT_EQ(Escaped(r.out), Escaped(kFoliosBanner + "A.TXT       \r\nB.TXT       \r\n" + kReadError + "C.TXT       \r\n"));
    EXPECT_TRUE(ReadAll(printed).ends_with("still here\r\n\f")) << Escaped(ReadAll(printed).substr(0, 200));
    EXPECT_FALSE(fs::exists(c / "B.TXT"));
}

// Every ending of the table a script reads, with the real binaries: FOLIOS 0 for every
// file found printed, 1 for "No such file", a read error in any file or the critical disk
// error, 2 for the usage text and every error of its argument scan; ARKIV 0 when its last
// listing was written and for the help asked for, 1 when its last listing failed, 2 for
// the help a refused switch gives. The console bytes are the programs' own throughout.
TEST(FromOutside, TheExitStatusTellsAScriptWhatTheProgramDid)
{
    TempDir dir;
    const fs::path c = dir.Sub("c"), a = dir.Sub("a"), b = dir.Sub("b");
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "line\n";
    WriteAll(c / "A.TXT", text);
    WriteAll(c / "B.TXT", "two\n");
    WriteAll(b / "ONE.TXT", "one");
    WriteAll(dir.path / "not a disk", "text");
    const std::string vanish = "|rm -f " + (c / "B.TXT").string() + "; cat >/dev/null";
    const std::vector<std::string> foliosEnv = {"ZDOS_C=" + c.string(), "ZDOS_CURRENT=C",
                                                "ZDOS_D=" + (dir.path / "not a disk").string(),
                                                "ZDOS_PRN=" + (dir.path / "printout").string()};
    const std::vector<std::string> arkivEnv = {"ZDOS_A=" + a.string(), "ZDOS_B=" + b.string(), "ZDOS_CURRENT=A"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        long fileSizeLimit;
        int status;
        std::string shown;  // a part of standard output
    };
    const Case cases[] = {
        {"folios: every file printed", {FOLIOS_BINARY, "*.TXT"}, "", -1, 0, "A.TXT       \r\nB.TXT       \r\n"},
        {"folios: no such file", {FOLIOS_BINARY, "NONE.TXT"}, "", -1, 1, "Error - No such file.\r\n\a"},
        {"folios: the critical disk error", {FOLIOS_BINARY, "D:A.TXT"}, "", -1, 1, ""},
        {"folios: the usage text", {FOLIOS_BINARY}, "", -1, 2, "Incorrect invocation."},
        {"folios: an unknown control", {FOLIOS_BINARY, "/x", "A.TXT"}, "", -1, 2, "Incorrect invocation."},
        {"folios: not numbers", {FOLIOS_BINARY, "/pf6x", "A.TXT"}, "", -1, 2, "must be numbers."},
        {"folios: /rl with /rp", {FOLIOS_BINARY, "/rl1", "/rp1", "A.TXT"}, "", -1, 2, "both a /rl and a /rp"},
        {"folios: a second file name", {FOLIOS_BINARY, "A.TXT", "B.TXT"}, "", -1, 2, "a single filename"},
        {"folios: an improperly formed name", {FOLIOS_BINARY, "ABCDEFGHIJKLMNO"}, "", -1, 2, "improperly formed"},
        {"folios: no file name", {FOLIOS_BINARY, "/nf"}, "", -1, 2, "No filename was given."},
        {"arkiv: a listing written", {ARKIV_BINARY}, "b\x03 n", -1, 0, kPreparing + kAnother},
        {"arkiv: the listing failed", {ARKIV_BINARY}, "b\x03 n", 10, 1, kWriteError + kAnother},
        {"arkiv: the help asked for", {ARKIV_BINARY, "?"}, "", -1, 0, "ARKIV is a disk cataloging program"},
        {"arkiv: the help asked for behind a slash", {ARKIV_BINARY, "/?"}, "", -1, 0, "Print this message."},
        {"arkiv: a switch not accepted", {ARKIV_BINARY, "/X"}, "", -1, 2, "Print this message."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const bool folios = k.args.front() == FOLIOS_BINARY;
        const Outcome r = RunProgram({k.args, folios ? foliosEnv : arkivEnv, k.input, false, k.fileSizeLimit});
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_NE(r.out.find(k.shown), std::string::npos) << Escaped(r.out);
    }
    // A read error in one file, the others printed (the printer command takes B.TXT away
    // while A.TXT is printed).
    const Outcome r = RunProgram({{FOLIOS_BINARY, "*.TXT"}, {"ZDOS_C=" + c.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=" + vanish}, ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Escaped(r.out), Escaped(kFoliosBanner + "A.TXT       \r\nB.TXT       \r\n" + kReadError));
}

// Passes every call on; right after the first ordinary search of a capture it changes the
// host directory behind the drive.
class ChangingFiles final : public testing_support::ForwardingFiles {
public:
    ChangingFiles(platform::FileServices& inner, fs::path dir) : ForwardingFiles(inner), dir(std::move(dir)) {}
    using ForwardingFiles::SearchFirst;
    platform::SearchResult SearchFirst(platform::Fcb& f) override
    {
        const platform::SearchResult result = inner.SearchFirst(f);
        if (!changed) {
            changed = true;
            for (int i = 0; i < 40; i += 2)
                // Appended, not a short literal + a temporary string: GCC 12 at -O2 reports a false
                // -Wrestrict inside that operator+.
                fs::remove(dir / std::string("F").append(std::to_string(100 + i)));
            for (int i = 0; i < 10; ++i)
                WriteAll(dir / ("NEW" + std::to_string(i)), "n");
            fs::rename(dir / "F101", dir / "ZZZ");
        }
        return result;
    }

private:
    fs::path dir;
    bool changed = false;
};

// The names of the entry lines of a listing, disk by disk.
std::vector<std::set<std::string>> NamesByDisk(const std::string& listing)
{
    std::vector<std::set<std::string>> disks;
    for (size_t at = 86; at + 50 <= listing.size() && listing.substr(at + 48, 2) == "\r\n"; at += 50) {
        const size_t disk = static_cast<size_t>(std::stoi(listing.substr(at + 41, 3)));
        if (disks.size() < disk)
            disks.resize(disk);
        std::string name = listing.substr(at, 8);
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_TRUE(disks[disk - 1].insert(name).second) << "listed twice: " << name;
    }
    return disks;
}

TEST(FromOutside, ADirectoryThatChangesDuringACaptureGivesTheDiskAsItWasWhenTheCaptureBegan)
{
    TempDir dir;
    const fs::path a = dir.Sub("a"), b = dir.Sub("b");
    std::set<std::string> atStart;
    for (int i = 0; i < 40; ++i) {
        atStart.insert(std::string("F").append(std::to_string(100 + i)));
        WriteAll(b / std::string("F").append(std::to_string(100 + i)), "f");
    }
    TempDir keysDir;
    WriteAll(keysDir.path / "keys", "b\rP\x03 N");
    platform::host::HostSettings settings;
    settings.makePrinter = platform::host::HostPrinter::Make;
    settings.drives[0] = a.string();
    settings.drives[1] = b.string();
    settings.currentDrive = 0;
    settings.use = platform::host::ConsoleUse::Keys;
    settings.inFd = ::open((keysDir.path / "keys").c_str(), O_RDONLY);
    settings.outFd = ::open("/dev/null", O_WRONLY);
    platform::CommandTail tail;
    tail.text[0] = '/';
    tail.text[1] = 'K';
    tail.text[2] = '\r';
    tail.length = 2;
    {
        platform::host::HostMachine machine(settings, tail);
        platform::Services inner = machine.Services();
        ChangingFiles files(inner.files, b);
        platform::Services os{files, inner.console, inner.printer, inner.drives, inner.events, inner.commandTail};
        auto session = std::make_unique<disk_cataloguer::CatalogSession>();
        machine.Start();
        disk_cataloguer::RunCatalogSession(*session, os);
        machine.Finish();
    }
    ::close(settings.inFd);
    ::close(settings.outFd);
    // Disk 1 is the directory as the capture found it; disk 2, taken after, sees the change.
    const auto disks = NamesByDisk(ReadAll(a / "ARKIV01.DAT"));
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0], atStart);
    std::set<std::string> after;
    for (const fs::directory_entry& e : fs::directory_iterator(b))
        after.insert(e.path().filename().string());
    EXPECT_EQ(disks[1], after);
}

TEST(FromOutside, AClosedStandardInputEndsTheSessionAtItsFirstKeyWait)
{
    TempDir dir;
    const fs::path a = dir.Sub("a");
    const Outcome r = RunProgram({{ARKIV_BINARY}, {"ZDOS_A=" + a.string(), "ZDOS_CURRENT=A"}, "", true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Escaped(r.out), Escaped(kClear + kVersion + kDrivePrompt + ListingPrompt("01") + kAnother + kClear));
    EXPECT_FALSE(fs::exists(a / "ARKIV01.DAT"));
}

// Reads from the terminal's master side until `text` has come or five seconds passed.
bool AwaitText(int master, const std::string& text, std::string& seen)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Waits up to twenty seconds for the child's end (its pidfd turns readable when it ends);
// kills it if it hangs.
int AwaitExit(pid_t pid)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ended = ::poll(&p, 1, 20000) > 0;
        ::close(pidfd);
    }
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
}

struct TerminalRun {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;  // kept open here, so the terminal's settings can be read at the end
    std::string seen;
};

// Starts arkiv on a new pseudo-terminal in its ordinary cooked mode and names drive B: at
// the first prompt, so the session is in the middle of its collection phase.
void StartOnTerminal(TerminalRun& run, const std::string& aEnv, const std::string& bEnv)
{
    char slaveName[128] = {};
    struct termios cooked = testing_support::CookedTerminal();
    run.pid = ::forkpty(&run.master, slaveName, &cooked, nullptr);
    ASSERT_GE(run.pid, 0);
    if (run.pid == 0) {
        char* argv[] = {const_cast<char*>(ARKIV_BINARY), nullptr};
        char* envp[] = {const_cast<char*>("TZ=UTC"), const_cast<char*>(aEnv.c_str()), const_cast<char*>(bEnv.c_str()),
                        const_cast<char*>("ZDOS_CURRENT=A"), nullptr};
        ::execve(ARKIV_BINARY, argv, envp);
        ::_exit(127);
    }
    run.slave = ::open(slaveName, O_RDWR | O_NOCTTY);
    ASSERT_GE(run.slave, 0);
    ASSERT_TRUE(AwaitText(run.master, "Enter drive to catalog <default drive>   >", run.seen)) << Escaped(run.seen);
    ASSERT_EQ(::write(run.master, "b", 1), 1);
    ASSERT_TRUE(AwaitText(run.master, "B:", run.seen)) << Escaped(run.seen);
    struct termios during {};
    ASSERT_EQ(::tcgetattr(run.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw input during the session";
}

TEST(FromOutside, AHangUpMidSessionEndsItAndRestoresTheTerminal)
{
    TempDir dir;
    const fs::path a = dir.Sub("a"), b = dir.Sub("b");
    WriteAll(b / "ONE.TXT", "1");
    const std::string aEnv = "ZDOS_A=" + a.string(), bEnv = "ZDOS_B=" + b.string();
    {
        SCOPED_TRACE("the hang-up signal, with the terminal still there");
        TerminalRun run;
        StartOnTerminal(run, aEnv, bEnv);
        ASSERT_EQ(::kill(run.pid, SIGHUP), 0);
        EXPECT_EQ(AwaitExit(run.pid), -100 - SIGHUP);
        struct termios after {};
        ASSERT_EQ(::tcgetattr(run.slave, &after), 0);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
        EXPECT_EQ(after.c_iflag & ICRNL, static_cast<tcflag_t>(ICRNL));
        ::close(run.master);
        ::close(run.slave);
    }
    {
        SCOPED_TRACE("the terminal itself gone");
        TerminalRun run;
        StartOnTerminal(run, aEnv, bEnv);
        ::close(run.master);
        // The hang-up of the terminal; its end of input may be seen first, as Ctrl-C keys,
        // and then the session ends on its own: with status 1 when the screen it still
        // wrote to was gone (output lost), 0 when it had nothing more to write.
        const int status = AwaitExit(run.pid);
        EXPECT_TRUE(status == -100 - SIGHUP || status == 0 || status == 1) << status;
        ::close(run.slave);
    }
    EXPECT_FALSE(fs::exists(a / "ARKIV01.DAT"));
}

}  // namespace
