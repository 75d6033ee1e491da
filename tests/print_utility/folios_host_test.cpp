// The built folios binary living on a Linux host: the console seen while the printer
// waits, Ctrl-C and SIGTERM ending a run whatever it is doing, the exit status of every
// way a run can end, the host's own --help and --version, and the set-up mistakes said
// at start. Each run gets a fresh temporary folder as drive C.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/escaped.h"
#include "tests/support/help_text.h"
#include "tests/support/terminal_job.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ChildSetup;
using testing_support::Escaped;
using testing_support::TerminalJob;

const std::string kBanner = "FOLIOS Version 4.07\r\nPrints text files as numbered, paginated listings.\r\n\n";

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "folios-host-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : "";
        fs::create_directory(Drive());
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path Drive() const { return path / "c"; }
    void Add(const std::string& name, const std::string& contents) const
    {
        std::ofstream(Drive() / name, std::ios::binary) << contents;
    }
    fs::path path;
};

std::string Lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "a line of text for the printer, long enough to fill its buffer soon\n";
    return text;
}

ChildSetup Folios(const Folder& folder, std::vector<std::string> args, const std::string& printer)
{
    ChildSetup setup;
    setup.argv = {FOLIOS_BINARY};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.env = {"ZDOS_C=" + folder.Drive().string(), "ZDOS_CURRENT=C"};
    if (!printer.empty())
        setup.env.push_back("ZDOS_PRN=" + printer);
    setup.cwd = folder.path;
    setup.ownGroup = true;
    return setup;
}

// The printer command waits at a gate (a FIFO) that the test opens only once it has read
// the banner and the first announcement: were they held back until the printer takes its
// bytes, the test would wait for them in vain.
TEST(FoliosOnTheHost, TheConsoleIsSeenWhileThePrinterWaits)
{
    Folder folder;
    folder.Add("a.txt", Lines(4000));  // more than the printer's buffer and the pipe hold
    folder.Add("b.txt", "two\n");
    const fs::path gate = folder.path / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const fs::path printed = folder.path / "printed";
    ChildProcess run(Folios(folder, {"*.TXT"}, "|cat " + gate.string() + " >/dev/null; cat >" + printed.string()));
    run.KillGroupAtEnd();
    EXPECT_TRUE(run.AwaitOutput(kBanner + "A.TXT       \r\n")) << Escaped(run.out);
    const int opened = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(opened, 0);
    ::close(opened);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(Escaped(run.out), Escaped(kBanner + "A.TXT       \r\nB.TXT       \r\n"));
    EXPECT_EQ(run.err, "");
    std::ifstream in(printed, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(bytes.ends_with("    1   two\r\n\f")) << Escaped(bytes.substr(bytes.size() > 40 ? bytes.size() - 40 : 0));
}

// The same on a terminal, where standard error is the screen too: the banner shows while
// the printer command waits, and a run that printed to the default PRN.TXT ends with a
// line saying where the printout went (on a line of its own).
TEST(FoliosOnTheHost, OnATerminalTheConsoleIsSeenAtOnceAndTheDefaultPrinterFileIsNamed)
{
    Folder folder;
    folder.Add("a.txt", Lines(4000));
    const fs::path gate = folder.path / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::vector<std::string> drive = {"ZDOS_C=" + folder.Drive().string(), "ZDOS_CURRENT=C"};
    {
        std::vector<std::string> env = drive;
        env.push_back("ZDOS_PRN=|cat " + gate.string() + " >/dev/null; cat >/dev/null");
        TerminalJob job({FOLIOS_BINARY, "*.TXT"}, env, folder.path);
        ASSERT_TRUE(job.AwaitText("A.TXT       \r\r\n")) << Escaped(job.seen);
        EXPECT_TRUE(job.seen.starts_with("FOLIOS Version 4.07\r\r\n")) << Escaped(job.seen);
        const int opened = ::open(gate.c_str(), O_WRONLY);
        ASSERT_GE(opened, 0);
        ::close(opened);
        EXPECT_EQ(job.Wait(), 0);
        EXPECT_EQ(job.seen.find("folios:"), std::string::npos) << Escaped(job.seen);
    }
    {
        TerminalJob job({FOLIOS_BINARY, "*.TXT"}, drive, folder.path);
        EXPECT_EQ(job.Wait(), 0);
        const std::string said = "folios: printer output went to " + (folder.path / "PRN.TXT").string() +
                                 " (ZDOS_PRN chooses another printer)\r\n";
        EXPECT_TRUE(job.seen.ends_with("A.TXT       \r\r\n" + said)) << Escaped(job.seen);
        EXPECT_GT(fs::file_size(folder.path / "PRN.TXT"), 4000u * 60);
    }
    // On a pipe nothing is said: a script knows where it sent the printout.
    ChildProcess piped(Folios(folder, {"A.TXT"}, ""));
    EXPECT_EQ(piped.Wait(), 0);
    EXPECT_EQ(piped.err, "");
}

// NUL bytes print nothing at all (NUL is dropped), so the program never reaches the
// printer or the console while it reads them: the SIGINT is acted on at its next record
// read.
TEST(FoliosOnTheHost, CtrlCEndsARunThatPrintsNothingForALongTime)
{
    Folder folder;
    {
        std::ofstream(folder.Drive() / "empty.txt");
    }
    // A terabyte of NUL bytes, a hole: read to its end it would take hours, so a Ctrl-C
    // acted on only at the end would run into the guard time of the wait.
    fs::resize_file(folder.Drive() / "empty.txt", 1ull << 40);
    ChildProcess run(Folios(folder, {"EMPTY.TXT"}, "/dev/null"));
    ASSERT_TRUE(run.AwaitOutput(kBanner)) << Escaped(run.out);
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    EXPECT_EQ(run.Wait(), 130);
    // By SIGINT itself, so that a calling shell sees the Ctrl-C (it still shows 130).
    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGINT) << run.waitStatus;
    EXPECT_EQ(run.err, "folios: interrupted\n");
}

// A shell loop around FOLIOS stops at one Ctrl-C (SIGINT to the whole process group, as
// a terminal sends it): the shell sees its child die by SIGINT and ends too, so no
// second run starts.
TEST(FoliosOnTheHost, OneCtrlCStopsAShellLoopAroundTheProgram)
{
    Folder folder;
    {
        std::ofstream(folder.Drive() / "empty.txt");
    }
    fs::resize_file(folder.Drive() / "empty.txt", 1ull << 40);
    ChildSetup setup = Folios(folder, {}, "/dev/null");
    setup.argv = {"/bin/bash", "-c", "for i in 1 2; do echo \"run $i\"; \"$0\" EMPTY.TXT; done; echo after",
                  FOLIOS_BINARY};
    ChildProcess loop(setup);
    ASSERT_TRUE(loop.AwaitOutput("run 1\n" + kBanner)) << Escaped(loop.out);
    ASSERT_EQ(::kill(-loop.pid, SIGINT), 0);
    EXPECT_EQ(loop.Wait(), 130);
    EXPECT_EQ(loop.out, "run 1\n" + kBanner) << Escaped(loop.out);
    EXPECT_EQ(loop.err, "folios: interrupted\n");
}

// Closed standard streams: console bytes that cannot be written because standard output
// is closed are lost output (status 1, said once); with standard error closed the lines
// go nowhere, and no file the program opens takes the number of either.
TEST(FoliosOnTheHost, ClosedStandardStreamsLoseNoPrintoutAndLostConsoleBytesAreStatusOne)
{
    Folder folder;
    folder.Add("a.txt", "one line\n");
    const std::string printer = (folder.path / "printer").string();
    ChildSetup setup = Folios(folder, {}, printer);
    setup.env.push_back("ZDOS_CURRENT=Z");  // a set-up line for standard error
    setup.argv = {"/bin/sh", "-c", "exec \"$0\" A.TXT >&-", FOLIOS_BINARY};
    ChildProcess noOutput(setup);
    EXPECT_EQ(noOutput.Wait(), 1);
    EXPECT_EQ(noOutput.err, "folios: ZDOS_CURRENT=\"Z\" is not a drive letter A-P; C: is current\n"
                            "folios: standard output: cannot write: Bad file descriptor; console output is lost\n");
    std::ifstream first(printer, std::ios::binary);
    const std::string printed{std::istreambuf_iterator<char>(first), {}};
    EXPECT_NE(printed.find("one line\r\n"), std::string::npos) << Escaped(printed);
    EXPECT_EQ(printed.find("folios"), std::string::npos) << Escaped(printed);
    fs::remove(printer);

    setup.argv = {"/bin/sh", "-c", "exec \"$0\" A.TXT 2>&-", FOLIOS_BINARY};
    ChildProcess noErrors(setup);
    EXPECT_EQ(noErrors.Wait(), 0);
    EXPECT_EQ(noErrors.err, "");
    EXPECT_EQ(Escaped(noErrors.out), Escaped(kBanner));
    std::ifstream second(printer, std::ios::binary);
    const std::string again{std::istreambuf_iterator<char>(second), {}};
    EXPECT_EQ(again, printed);
}

// A printer path of 5,000 characters: its line on standard error is shortened in the
// middle of the path, and keeps the program, what went wrong, why, the count and the
// newline.
TEST(FoliosOnTheHost, ALongPrinterPathIsShortenedInItsLineAndTheReasonAndCountStay)
{
    Folder folder;
    folder.Add("a.txt", "one line\n");
    std::string path = (folder.path / "no").string();
    while (path.size() < 5000)
        path += "/folder";
    path += "/printer.txt";
    ChildProcess run(Folios(folder, {"A.TXT"}, path));
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_TRUE(run.err.starts_with("folios: printer \"" + path.substr(0, 100))) << run.err;
    EXPECT_NE(run.err.find("..."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/printer.txt\": cannot open: File name too long; "), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with(" bytes not delivered\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_LE(run.err.size(), 1024u);
}

// A printer that takes no bytes (a command that never reads, a FIFO nobody opens) holds
// the run in a blocked write or wait: the printout does not fit the printer's buffer and
// the pipe, or the run has ended and waits for the command. SIGINT, SIGTERM and SIGHUP
// end it there and name the bytes that were not delivered.
TEST(FoliosOnTheHost, ASignalEndsARunHeldByAPrinterThatTakesNothing)
{
    struct Case {
        const char* printer;  // "fifo": a FIFO in the folder with no reader
        int lines;
        int signal;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"|sleep 100", 4000, SIGINT, 130, "folios: interrupted\n"},
        {"|sleep 100", 4000, SIGTERM, 128 + SIGTERM, "folios: terminated\n"},
        {"|sleep 100", 4000, SIGHUP, 128 + SIGHUP, "folios: terminated\n"},
        {"|sleep 100", 10, SIGINT, 130, "folios: interrupted\n"},  // the wait for the command's end
        {"|sleep 100", 10, SIGTERM, 128 + SIGTERM, "folios: terminated\n"},
        {"fifo", 4000, SIGINT, 130, "folios: interrupted\n"},
        {"fifo", 4000, SIGTERM, 128 + SIGTERM, "folios: terminated\n"},
        {"fifo", 10, SIGINT, 130, "folios: interrupted\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.printer << ", " << c.lines << " lines, signal " << c.signal);
        Folder folder;
        folder.Add("a.txt", Lines(c.lines));
        const std::string fifo = (folder.path / "printer.fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const bool isFifo = std::string(c.printer) == "fifo";
        ChildProcess run(Folios(folder, {"*.TXT"}, isFifo ? fifo : c.printer));
        run.KillGroupAtEnd();
        ASSERT_TRUE(run.AwaitOutput(kBanner + "A.TXT       \r\n")) << Escaped(run.out);
        ASSERT_TRUE(run.AwaitPoll());
        ASSERT_EQ(::kill(run.pid, c.signal), 0);
        EXPECT_EQ(run.Wait(), c.status);
        EXPECT_TRUE(run.err.starts_with(c.said)) << run.err;
        const std::string said = isFifo ? "printer \"" + fifo + "\": no reader opened it; "
                                        : "printer command \"sleep 100\": the run ended before it took every byte; ";
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with(" bytes not delivered\n")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        if (c.lines == 10) {
            // Held at the end: the whole printout was made and none of it taken.
            const fs::path file = folder.path / "printout";
            ChildProcess whole(Folios(folder, {"*.TXT"}, file.string()));
            ASSERT_EQ(whole.Wait(), 0);
            EXPECT_TRUE(run.err.ends_with("; " + std::to_string(fs::file_size(file)) + " bytes not delivered\n"))
                << run.err;
        }
    }
}

// A signal ignored by whoever started the program (nohup ignores SIGHUP, a script's
// background job SIGINT) stays ignored: the run held by its FIFO printer goes on once a
// reader comes, and ends normally.
TEST(FoliosOnTheHost, ASignalIgnoredAtStartStaysIgnored)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal);
        Folder folder;
        folder.Add("a.txt", Lines(4000));
        const std::string fifo = (folder.path / "printer.fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ChildSetup setup = Folios(folder, {"*.TXT"}, fifo);
        setup.ignored = {signal};
        ChildProcess run(setup);
        run.KillGroupAtEnd();
        ASSERT_TRUE(run.AwaitOutput(kBanner + "A.TXT       \r\n")) << Escaped(run.out);
        ASSERT_TRUE(run.AwaitPoll());
        ASSERT_EQ(::kill(run.pid, signal), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        size_t taken = 0;
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            taken += static_cast<size_t>(n);
        ::close(reader);
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.err, "");
        EXPECT_GT(taken, Lines(4000).size());
    }
}

// How each way a run ends shows in the exit status, with the line on standard error
// that names what was lost.
TEST(FoliosOnTheHost, TheExitStatusSaysWhetherEveryByteArrived)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string printer;  // "" : a file in the folder
        int status;
        std::string said;  // a part of standard error ("" : nothing at all)
        const char* output = nullptr;  // standard output: a path, "closed" a closed pipe
        long lines = 1;                // lines on standard error at most
    };
    const std::string text = Lines(20000);
    const Case cases[] = {
        {"printed", {"A.TXT"}, "", 0, ""},
        {"no such file", {"NONE.TXT"}, "", 1, ""},
        {"a printer that cannot be opened", {"A.TXT"}, "/no/such/folder/prn", 1,
         "folios: printer \"/no/such/folder/prn\": cannot open: No such file or directory; "},
        {"a full printer device", {"A.TXT"}, "/dev/full", 1,
         "folios: printer \"/dev/full\": cannot write: No space left on device; "},
        {"a printer command that fails", {"A.TXT"}, "|cat >/dev/null; exit 3", 1,
         "folios: printer command \"cat >/dev/null; exit 3\" failed with exit status 3\n"},
        {"a printer command that reads nothing", {"A.TXT"}, "|true", 1,
         "folios: printer command \"true\" stopped taking output; "},
        {"a printer command that stops early", {"A.TXT"}, "|head -c 10 >/dev/null", 1,
         "folios: printer command \"head -c 10 >/dev/null\" stopped taking output; "},
        {"console output on a full device", {"A.TXT"}, "", 1,
         "folios: standard output: cannot write: No space left on device; console output is lost\n", "/dev/full"},
        {"console output on a closed pipe", {"A.TXT"}, "", 1,
         "folios: standard output: cannot write: Broken pipe; console output is lost\n", "closed"},
        // A disk that cannot be read: the one line of why, then the critical error.
        {"a disk error", {"B:A.TXT"}, "", 1,
         "the disk cannot be read: the image holds 4 bytes, less than a boot sector\n"
         "folios: disk error on drive B: (", nullptr, 2},
        {"a command line too long", {std::string(130, 'x')}, "", 2, "folios: command line too long"},
        {"--help", {"--help"}, "", 0, ""},
        {"--version", {"--version"}, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        folder.Add("a.txt", text);
        ChildSetup setup = Folios(folder, c.args, c.printer.empty() ? (folder.path / "prn").string() : c.printer);
        setup.env.push_back("ZDOS_B=" + (folder.path / "a text, not a disk").string());
        std::ofstream(folder.path / "a text, not a disk") << "text";
        if (c.output != nullptr && std::string(c.output) == "closed")
            setup.outputClosed = true;
        else if (c.output != nullptr)
            setup.output = c.output;
        ChildProcess run(setup);
        run.KillGroupAtEnd();
        EXPECT_EQ(run.Wait(), c.status);
        if (c.said.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // Every trouble is one line.
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), c.lines) << run.err;
    }
}

TEST(FoliosOnTheHost, HelpAndVersionAreTheHostsAndAnyOtherCommandLineIsTheProgramsOwn)
{
    Folder folder;
    ChildProcess help(Folios(folder, {"--help"}, ""));
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_TRUE(help.out.starts_with("Usage: folios [controls] FILENAME\n")) << help.out;
    for (const char* part : {"/nln", "/rp[from][:to]", "ZDOS_A ... ZDOS_P", "ZDOS_CURRENT=A", "ZDOS_PRN='|lp -o raw'",
                             "ZDOS_CODEPAGE=850", ".pdf", "ZDOS_PAPER=letter", "ZDOS_CPI=12", "ZDOS_LPI=8", "PRN.TXT",
                             "man folios"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // Every line fits 80 columns, and every status the program can end with is named.
    testing_support::ExpectHelpFitsAndNamesEveryStatus(help.out);
    ChildProcess version(Folios(folder, {"--version"}, ""));
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.out, std::string("folios (zdos-utilities) ") + ZDOS_VERSION + "\nFOLIOS Version 4.07\n"
                           "Copyright (C) 2026 The FOLIOS and ARKIV authors\n"
                           "License MIT: <https://opensource.org/licenses/MIT>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_FALSE(fs::exists(folder.path / "PRN.TXT"));
    // Anything else is the program's: here an unknown control and a file name.
    ChildProcess other(Folios(folder, {"--help", "x"}, ""));
    EXPECT_EQ(other.Wait(), 2);
    EXPECT_TRUE(other.out.starts_with(kBanner + "Incorrect invocation.")) << Escaped(other.out);
}

// A command line the host refuses does not start the program, and the set-up lines are
// said before the refusal all the same. An argument holding a CR is refused like a tail
// that does not fit: the program would take the CR for the end of its line.
TEST(FoliosOnTheHost, ARefusedCommandLineStillSaysTheSetUpMistakes)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string refusal;
    };
    const Case cases[] = {
        {"a CR inside", {"a.txt\rjunk"}, "folios: argument 1 holds a carriage return, which would end the command line\n"},
        {"a CR at the end", {"/nln", "a.txt\r"},
         "folios: argument 2 holds a carriage return, which would end the command line\n"},
        {"too long", {std::string(130, 'x')},
         "folios: command line too long: the arguments take 130 characters, at most 126 fit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        folder.Add("a.txt", "one\n");
        ChildSetup setup = Folios(folder, c.args, "");
        setup.env.push_back("ZDOS_CODEPAGE=999");
        setup.env.push_back("ZDOS_B=" + (folder.path / "missing").string());
        ChildProcess run(setup);
        EXPECT_EQ(run.Wait(), 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "folios: ZDOS_B=\"" + (folder.path / "missing").string() +
                               "\": No such file or directory; drive B: has no disk ready\n"
                               "folios: ZDOS_CODEPAGE=\"999\" is not a code page of this machine (437 or 850); 437 is taken\n" +
                               c.refusal);
        EXPECT_FALSE(fs::exists(folder.path / "PRN.TXT"));
    }
}

TEST(FoliosOnTheHost, SetUpMistakesAreSaidAtStartAndTheRunGoesOn)
{
    Folder folder;
    folder.Add("a.txt", "one\n");
    const std::string missing = (folder.path / "missing").string();
    ChildSetup setup = Folios(folder, {"*.TXT"}, "|");
    setup.env.push_back("ZDOS_A=@" + missing + ".lst");
    setup.env.push_back("ZDOS_B=" + missing);
    setup.env.push_back("ZDOS_D=@" + folder.path.string());  // a folder is no list
    ChildProcess run(setup);
    EXPECT_EQ(run.Wait(), 1);  // the printout had nowhere to go
    EXPECT_EQ(Escaped(run.out), Escaped(kBanner + "A.TXT       \r\n"));
    const std::string expected =
        "folios: ZDOS_A=\"@" + missing + ".lst\": cannot read the disk list: No such file or directory; drive A: has no disks\n"
        "folios: ZDOS_B=\"" + missing + "\": No such file or directory; drive B: has no disk ready\n"
        "folios: ZDOS_D=\"@" + folder.path.string() + "\": cannot read the disk list: not a regular file; drive D: has no disks\n"
        "folios: ZDOS_PRN=\"|\": the printer command is empty; printer output will be lost\n"
        "folios: printer command \"\": cannot start: the command is empty; ";
    EXPECT_TRUE(run.err.starts_with(expected)) << run.err;
    EXPECT_TRUE(run.err.ends_with(" bytes not delivered\n")) << run.err;
}

}  // namespace
