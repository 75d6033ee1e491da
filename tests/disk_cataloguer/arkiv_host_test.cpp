// The built arkiv binary living on a Linux host: the terminal given back on a stop and
// taken again on continue, and given back on every fatal signal; the exit status of each
// way a run ends; SIGINT still a Ctrl-C for the session; the host's lines on a fresh
// line; --help and --version. Each run gets fresh temporary folders as drives A: and B:.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tool_output.h"
#include "tests/support/escaped.h"
#include "tests/support/help_text.h"
#include "tests/support/terminal_job.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ChildSetup;
using testing_support::Escaped;
using testing_support::RawWithoutEcho;
using testing_support::SameSettings;
using testing_support::TerminalJob;

const std::string kPrompt = "Enter drive to catalog <default drive>   >";
const std::string kReady = "press any other key when ready.....";

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "arkiv-host-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : "";
        fs::create_directory(path / "a");
        fs::create_directory(path / "b");
        std::ofstream(path / "b" / "one.txt") << "1";
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::vector<std::string> Environment() const
    {
        return {"ZDOS_A=" + (path / "a").string(), "ZDOS_B=" + (path / "b").string(), "ZDOS_CURRENT=A",
                "ZDOS_PRN=" + (path / "prn").string()};
    }
    fs::path Listing() const { return path / "a" / "ARKIV01.DAT"; }
    fs::path path;
};

ChildSetup Arkiv(const Folder& folder, std::vector<std::string> args, const std::string& input)
{
    ChildSetup setup;
    setup.argv = {ARKIV_BINARY};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.env = folder.Environment();
    setup.cwd = folder.path;
    setup.input = input;
    return setup;
}

// Ctrl-Z and fg: while the program is stopped the shell finds the terminal as it left
// it (keys echo, lines wait for Enter); once continued the program reads raw keys again
// without echo. Then SIGQUIT (Ctrl-\) ends it and gives the terminal back.
TEST(ArkivOnTheHost, AStopGivesTheTerminalBackAndContinuingTakesItAgain)
{
    Folder folder;
    TerminalJob job({ARKIV_BINARY}, folder.Environment(), folder.path);
    ASSERT_GT(job.pid, 0);
    ASSERT_TRUE(RawWithoutEcho(job.before) == false);
    ASSERT_TRUE(job.AwaitText(kPrompt)) << Escaped(job.seen);
    EXPECT_TRUE(RawWithoutEcho(job.Settings()));

    ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
    ASSERT_TRUE(job.AwaitCondition([&] { return job.State() == 'T'; })) << job.State();
    EXPECT_TRUE(SameSettings(job.Settings(), job.before)) << "stopped with the terminal raw";

    ASSERT_EQ(::kill(job.pid, SIGCONT), 0);
    ASSERT_TRUE(job.AwaitCondition([&] { return RawWithoutEcho(job.Settings()); })) << "raw input not taken again";
    // One key, no Enter: the program takes it at once and it is not echoed.
    ASSERT_TRUE(job.Type("b"));
    ASSERT_TRUE(job.AwaitText(kPrompt + "B:")) << Escaped(job.seen);
    EXPECT_EQ(job.seen.find(kPrompt + "b"), std::string::npos) << Escaped(job.seen);

    ASSERT_EQ(::kill(job.pid, SIGQUIT), 0);
    EXPECT_EQ(job.Wait(), 128 + SIGQUIT);
    EXPECT_TRUE(SameSettings(job.Settings(), job.before)) << "left raw by SIGQUIT";
    EXPECT_FALSE(fs::exists(folder.Listing()));
}

// Every signal that ends the process gives the terminal back first and the process ends
// by that same signal, so a shell sees what happened; SIGTERM and SIGHUP also say so on
// a line of their own, after the prompt the cursor stood behind.
TEST(ArkivOnTheHost, EveryFatalSignalGivesTheTerminalBackAndEndsByThatSignal)
{
    for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Folder folder;
        TerminalJob job({ARKIV_BINARY}, folder.Environment(), folder.path);
        ASSERT_GT(job.pid, 0);
        ASSERT_TRUE(job.AwaitText(kPrompt)) << Escaped(job.seen);
        ASSERT_TRUE(RawWithoutEcho(job.Settings()));
        ASSERT_EQ(::kill(job.pid, signal), 0);
        EXPECT_EQ(job.Wait(), 128 + signal);
        EXPECT_TRUE(SameSettings(job.Settings(), job.before));
        if (signal == SIGTERM || signal == SIGHUP) {
            EXPECT_NE(job.seen.find(kPrompt + "\r\narkiv: terminated\r\n"), std::string::npos) << Escaped(job.seen);
        }
    }
}

// How each way a run ends shows in the exit status; every trouble is one line.
TEST(ArkivOnTheHost, TheExitStatusSaysWhetherEveryByteArrived)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
        int status;
        std::string said;              // standard error exactly
        const char* output = nullptr;  // standard output: a path, "closed" a closed pipe
        bool listing = true;           // ARKIV01.DAT written
    };
    const Case cases[] = {
        {"a catalogue written", {}, "b\x03kn", 0, ""},
        {"a catalogue written, /S", {"/S"}, "b\x03kn", 0, ""},
        {"the end of the keys at every wait", {}, "", 0, "", nullptr, false},
        {"console output on a full device", {}, "b\x03kn", 1,
         "arkiv: standard output: cannot write: No space left on device; console output is lost\n", "/dev/full"},
        {"console output on a closed pipe", {}, "b\x03kn", 1,
         "arkiv: standard output: cannot write: Broken pipe; console output is lost\n", "closed"},
        {"a command line too long", {std::string(130, 'x')}, "", 2,
         "arkiv: command line too long: the arguments take 130 characters, at most 126 fit\n", nullptr, false},
        {"--help", {"--help"}, "", 0, "", nullptr, false},
        {"--version", {"--version"}, "", 0, "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        std::ofstream(folder.path / "keys", std::ios::binary) << c.keys;
        ChildSetup setup = Arkiv(folder, c.args, (folder.path / "keys").string());
        if (c.output != nullptr && std::string(c.output) == "closed")
            setup.outputClosed = true;
        else if (c.output != nullptr)
            setup.output = c.output;
        ChildProcess run(setup);
        EXPECT_EQ(run.Wait(), c.status);
        EXPECT_EQ(run.err, c.said);
        EXPECT_EQ(fs::exists(folder.Listing()), c.listing);
    }
}

// Keys from a FIFO the test holds open: the program waits at its prompt as long as the
// test likes. A SIGINT is ARKIV's own Ctrl-C (the next phase), not the end of the run; a
// SIGTERM ends it, said on a line of its own although the prompt ended no line.
TEST(ArkivOnTheHost, SigintIsTheSessionsCtrlCAndSigtermEndsTheRunOnAFreshLine)
{
    Folder folder;
    const fs::path fifo = folder.path / "keys";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int keys = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keys, 0);
    ChildSetup setup = Arkiv(folder, {}, fifo.string());
    setup.errorOnOutput = true;
    ChildProcess run(setup);
    ASSERT_TRUE(run.AwaitOutput(kPrompt)) << Escaped(run.out);
    ASSERT_EQ(::write(keys, "b", 1), 1);
    ASSERT_TRUE(run.AwaitOutput("B:\r\n\nUse Cntrl-C to begin next program phase.\r\n" + kPrompt))
        << Escaped(run.out);
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    ASSERT_TRUE(run.AwaitOutput(kReady)) << Escaped(run.out);
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);
    ::close(keys);
    EXPECT_TRUE(run.out.ends_with(kReady + "\narkiv: terminated\n")) << Escaped(run.out);
    EXPECT_EQ(run.out.find("interrupted"), std::string::npos) << Escaped(run.out);
    EXPECT_FALSE(fs::exists(folder.Listing()));
}

// A SIGINT before the session catches Ctrl-C (here while the help text waits for room in
// a full standard output) ends ARKIV by SIGINT itself, after its line.
TEST(ArkivOnTheHost, ASigintBeforeTheSessionEndsTheProgramByTheSignal)
{
    Folder folder;
    const fs::path fifo = folder.path / "screen";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int screen = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    const std::string fill(4096, 'f');
    while (::write(screen, fill.data(), fill.size()) > 0) {
    }
    ChildSetup setup = Arkiv(folder, {"?"}, "/dev/null");
    setup.output = fifo.string();
    ChildProcess run(setup);
    // Held in its write to the full pipe: its handlers are in place.
    ASSERT_TRUE(run.AwaitSyscall(SYS_write)) << Escaped(run.err);
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    EXPECT_EQ(run.Wait(), 130);
    ::close(screen);
    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGINT) << run.waitStatus;
    EXPECT_EQ(run.err, "arkiv: interrupted\n");
}

// ARKIV never prints: its binary links no PDF printer, so neither cairo nor fontconfig
// nor FreeType, and it reads no printer setting.
TEST(ArkivOnTheHost, TheBinaryLinksNoPrinterLibraries)
{
    const std::string libraries = testing_support::ToolOutput(std::string("ldd '") + ARKIV_BINARY + "'");
    ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    for (const char* library : {"libcairo", "libfontconfig", "libfreetype"})
        EXPECT_EQ(libraries.find(library), std::string::npos) << library << " in\n" << libraries;
    // The PDF printer's module, which FOLIOS loads for a PDF document, has them.
    EXPECT_NE(testing_support::ToolOutput(std::string("ldd '") + PDF_MODULE + "'").find("libcairo"), std::string::npos);
    // Nor does it read the printer's settings: an empty printer command is no news to it.
    Folder folder;
    ChildSetup setup = Arkiv(folder, {}, "/dev/null");
    setup.env.push_back("ZDOS_PRN=|");
    setup.env.push_back("ZDOS_CPI=nonsense");
    ChildProcess run(setup);
    run.Wait();
    EXPECT_EQ(run.err.find("ZDOS_"), std::string::npos) << run.err;
}

TEST(ArkivOnTheHost, HelpAndVersionDoNotStartTheProgram)
{
    Folder folder;
    ChildProcess help(Arkiv(folder, {"--help"}, "/dev/null"));
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_TRUE(help.out.starts_with("Usage: arkiv [/A|/S|/D|/K|/Y|?]\n")) << Escaped(help.out);
    EXPECT_EQ(help.out.find('\x1b'), std::string::npos) << "the screen was cleared";
    for (const char* part : {"/D", "/K", "Ctrl-C", "ZDOS_A ... ZDOS_P", "ZDOS_B=@disks.lst", "ZDOS_CURRENT=C",
                             "ZDOS_CODEPAGE=850", "ARKIV01.DAT", "man arkiv"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // ARKIV never prints: its help tells no printer setting.
    EXPECT_EQ(help.out.find("ZDOS_PRN"), std::string::npos);
    EXPECT_EQ(help.out.find("ZDOS_PAPER"), std::string::npos);
    testing_support::ExpectHelpFitsAndNamesEveryStatus(help.out);
    ChildProcess version(Arkiv(folder, {"--version"}, "/dev/null"));
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.out, std::string("arkiv (zdos-utilities) ") + ZDOS_VERSION + "\nARKIV Version 1.25\n"
                           "Copyright (C) 2026 The FOLIOS and ARKIV authors\n"
                           "License MIT: <https://opensource.org/licenses/MIT>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_FALSE(fs::exists(folder.Listing()));
    // Anything else is the program's own: it starts (and the end of the keys ends it).
    ChildProcess other(Arkiv(folder, {"--help", "x"}, "/dev/null"));
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_TRUE(other.out.starts_with("\x1b" "E")) << Escaped(other.out);
}

}  // namespace
