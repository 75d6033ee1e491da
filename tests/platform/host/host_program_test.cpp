// The host entry point seen from outside, through the probe program: the command tail
// and its limit, keys from a file or a closed input, the console's clear screen, the
// printer's destinations and what it says when one cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform_probe/host_test_support.h"

namespace {

using host_test::Escaped;
using host_test::ReadFile;
using host_test::RunProbe;
using host_test::TempDir;
using host_test::WriteFile;

TEST(CommandTail, ArgumentsComeBackQuotedWhereTheyNeedIt)
{
    struct Case { std::vector<std::string> args; std::string shown; };
    const Case cases[] = {
        {{"tail"}, "04tail\r"},
        {{"tail", "/nln", "REPORT.*"}, "12tail /nln REPORT.*\r"},
        {{"tail", "my file"}, "0Etail \"my file\"\r"},
        {{"tail", ""}, "07tail \"\"\r"},
        {{"tail", "say \"hi\""}, "11tail \"say \"\"hi\"\"\"\r"},
        {{"tail", "a\tb"}, "0Atail \"a\tb\"\r"},
    };
    for (const auto& c : cases) {
        const auto run = RunProbe(c.args, {});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.shown) << Escaped(run.out) << " / " << Escaped(c.shown);
    }
}

TEST(CommandTail, MoreThan126CharactersAreRefusedWithoutStarting)
{
    // "tail " and 121 more characters is 126: the most that fits.
    const auto fits = RunProbe({"tail", std::string(121, 'x')}, {});
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.out.substr(0, 2), "7E");
    EXPECT_EQ(fits.out.size(), 2u + 126 + 1);
    const auto refused = RunProbe({"tail", std::string(122, 'x')}, {});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "platform_probe: command line too long: the arguments take 127 characters, at most 126 fit\n");
}

TEST(Console, KeysComeFromTheInputAndItsEndIsCtrlC)
{
    const auto keys = RunProbe({"keys"}, {}, "xy");
    EXPECT_EQ(keys.out, "ready\r\nKxKy^C\r\n") << Escaped(keys.out);
    // A pending 03h is Ctrl-C before the next character is written (the probe's "K"
    // for the key a), and the keys behind it are never read.
    const auto ctrlC = RunProbe({"keys"}, {}, "a\x03zz");
    EXPECT_EQ(ctrlC.out, "ready\r\n^C\r\n") << Escaped(ctrlC.out);
}

// The byte 03h of a key file is a Ctrl-C that no person sent: no signal to pass on, so
// the run ends with the status 130.
TEST(Console, ACtrlCByteFromAKeyFileEndsWithStatus130)
{
    const auto byte = RunProbe({"keys-default"}, {}, "\x03");
    EXPECT_EQ(byte.status, 130);
    EXPECT_EQ(byte.err, "platform_probe: interrupted\n");
}

TEST(Console, ACtrlCTheProgramDoesNotCatchEndsItWithAMessage)
{
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed input" : "empty input");
        const auto run = RunProbe({"keys-default"}, {}, "", closed);
        EXPECT_EQ(run.status, 130);
        EXPECT_EQ(run.out, "ready\r\n") << Escaped(run.out);
        EXPECT_EQ(run.err, "platform_probe: interrupted\n");
    }
}

TEST(Console, ClearScreenPassesThroughWhenOutputIsNoTerminal)
{
    EXPECT_EQ(RunProbe({"clear"}, {}).out, "\x1b" "Ex");
}

TEST(Printer, AFileIsAppendedToAndTheDefaultIsPrnTxtInTheWorkingDirectory)
{
    TempDir dir;
    WriteFile(dir / "lp", "old\n");
    EXPECT_EQ(RunProbe({"print"}, {"ZDOS_PRN=" + (dir / "lp")}).status, 0);
    RunProbe({"print"}, {"ZDOS_PRN=" + (dir / "lp")});
    EXPECT_EQ(ReadFile(dir / "lp"), "old\nprinted\r\nprinted\r\n");
    RunProbe({"print"}, {}, "", false, dir.path);
    EXPECT_EQ(ReadFile(dir / "PRN.TXT"), "printed\r\n");
}

TEST(Printer, ACommandGetsTheBytesOnItsInput)
{
    TempDir dir;
    const auto run = RunProbe({"print"}, {"ZDOS_PRN=|cat > '" + (dir / "piped") + "'"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir / "piped"), "printed\r\n");
}

TEST(Printer, ADestinationThatFailsIsNamedOnStandardError)
{
    TempDir dir;
    // What each line begins with; a command that ends before it reads may also be seen as
    // one that stopped taking output, with the bytes it left.
    struct Case { std::string printer; std::string err; };
    const Case cases[] = {
        {dir / "no/such/dir", "platform_probe: printer \"" + (dir / "no/such/dir") +
                                  "\": cannot open: No such file or directory; 9 bytes not delivered\n"},
        {"|exit 3", "platform_probe: printer command \"exit 3\" "},
        {"|cat >/dev/full 2>/dev/null", "platform_probe: printer command \"cat >/dev/full 2>/dev/null\" "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        const auto run = RunProbe({"print"}, {"ZDOS_PRN=" + c.printer});
        EXPECT_EQ(run.status, 1);  // printer output lost
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
        if (c.printer.starts_with("|")) {
            EXPECT_TRUE(run.err.find("failed with exit status") != std::string::npos ||
                        run.err.find("stopped taking output") != std::string::npos) << run.err;
        }
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
}

}  // namespace
