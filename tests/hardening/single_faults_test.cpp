// One fault at a time, at every place it can strike: a scripted cataloguer session of
// three disks, a listing, a relisting and a second listing, run once per disk operation
// with a critical disk error there, once per console character with a Ctrl-C pending
// before it, and once per listing byte with the disk full there; and a two-file printout
// with a read failure at every record. Each run must end in the state named for the fault,
// with no record listed twice or without having been captured.
#include <gtest/gtest.h>
#include "tests/support/escaped.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/memory/memory_machine.h"
#include "print_utility/command_line.h"
#include "tests/hardening/session_rig.h"

namespace {

using disk_cataloguer::SessionState;
using hardening::WatchedSession;

using testing_support::Escaped;

const std::string kDrivePrompt =
    "\r\n\nUse Cntrl-C to begin next program phase.\r\nEnter drive to catalog <default drive>   >";
const std::string kDiskError = "\r\n\n\aDisk error.\r\n";
const std::string kWriteError = "\a\r\nFile write error.\r\n";
const std::string kAnother = "\r\nAnother catalog session?  (R,Y,N,A,S,K,D)  <N>   >";
const std::string kListingPromptStart = "\r\nUse Cntrl-C to quit.\r\nPlace a disk in drive ";

// Disks B: (a system disk), D: and E:, the listings on C:. The keys: B, D and E, then P
// (no such drive) so that the Ctrl-C behind it is noticed at the fourth prompt; a key for
// the listing; R and S for a relisting, P and Ctrl-C again, a key for the second listing;
// N to end.
void ScriptSession(WatchedSession& run)
{
    auto& m = run.machine;
    m.AddDrive('C');
    m.AddFile('B', "ALPHA.TXT", "a", platform::PackDate(1985, 11, 3), platform::PackTime(14, 7, 0));
    m.AddFile('B', "IO.SYS", "", 0, 0, platform::kAttrHidden | platform::kAttrSystem);
    m.AddFile('B', "BETA.DOC", "bb", platform::PackDate(1986, 3, 5), platform::PackTime(9, 30, 0));
    m.AddFile('D', "GAMMA.TXT", "ccc", platform::PackDate(1990, 1, 1), 0);
    m.AddFile('D', "DELTA", "", platform::PackDate(1999, 12, 31), platform::PackTime(23, 59, 58));
    m.AddFile('E', "EPSILON.BAS", std::string(1000, 'e'), platform::PackDate(2024, 7, 14), platform::PackTime(0, 15, 0));
    m.SetKeys("BDEP\x03 RSP\x03 N");
}

std::string Digits3(int n)
{
    return {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

bool Complete(const std::string& listing) { return !listing.empty() && listing.back() == '\x1A'; }

// What must hold after any single fault: the run ended through the exit steps, every
// listed line is a captured record (disk number included) listed at most once, and in a
// finished listing the disk numbers run from 001 without a gap, so a failed disk used up
// none. Every listing file that was created has been closed.
void CheckInvariants(const WatchedSession& run)
{
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back().state, SessionState::Exit);
    EXPECT_TRUE(run.machine.Screen().ends_with("\x1B" "E")) << Escaped(run.machine.Screen());
    EXPECT_EQ(run.machine.CurrentDrive(), 2);
    EXPECT_TRUE(run.files->openCreated.empty()) << "a listing file was left open";
    for (const auto& [digits, listing] : run.Listings()) {
        SCOPED_TRACE("ARKIV" + digits + ".DAT: " + Escaped(listing));
        std::multiset<std::string> seen;
        std::set<std::string> disks;
        for (const std::string& line : hardening::EntryLines(listing)) {
            EXPECT_EQ(seen.count(line), 0u) << "listed twice: " << Escaped(line);
            EXPECT_GT(run.captured.count(line), 0u) << "never captured: " << Escaped(line);
            seen.insert(line);
            disks.insert(line.substr(41, 3));
        }
        if (!Complete(listing))
            continue;
        int expected = 1;
        for (const std::string& disk : disks)
            EXPECT_EQ(disk, Digits3(expected++));
    }
}

WatchedSession& Baseline()
{
    static WatchedSession* run = [] {
        auto* r = new WatchedSession;
        ScriptSession(*r);
        r->Run();
        return r;
    }();
    return *run;
}

TEST(SingleFaults, TheScriptedSessionListsThreeDisksTwice)
{
    const WatchedSession& run = Baseline();
    CheckInvariants(run);
    const auto listings = run.Listings();
    ASSERT_EQ(listings.size(), 2u);
    for (const auto& [digits, listing] : listings) {
        SCOPED_TRACE(digits);
        EXPECT_TRUE(Complete(listing));
        const auto lines = hardening::EntryLines(listing);
        ASSERT_EQ(lines.size(), 5u);
        std::multiset<std::string> disks;
        for (const auto& line : lines)
            disks.insert(line.substr(41, 4));
        EXPECT_EQ(disks, (std::multiset<std::string>{"001B", "001B", "002 ", "002 ", "003 "}));
    }
    EXPECT_EQ(run.machine.Screen().find(kDiskError), std::string::npos);
}

TEST(SingleFaults, ADiskErrorAtEveryDiskOperationGoesBackToTheDrivePrompt)
{
    const int operations = Baseline().machine.DiskOperations();
    ASSERT_GT(operations, 20);
    const auto baseline = Baseline().Listings();
    for (int op = 1; op <= operations; ++op) {
        SCOPED_TRACE(testing::Message() << "disk error at operation " << op);
        WatchedSession run;
        ScriptSession(run);
        run.machine.faults.diskErrorAtOperation = op;
        run.Run();
        CheckInvariants(run);
        const std::string& screen = run.machine.Screen();
        ASSERT_EQ(screen.find(kDiskError), screen.rfind(kDiskError)) << Escaped(screen);
        ASSERT_NE(screen.find(kDiskError), std::string::npos) << Escaped(screen);

        size_t at = 0;
        while (!(run.steps[at].diskOpsBefore < op && op <= run.steps[at].diskOpsAfter))
            ++at;
        const auto& failed = run.steps[at];
        ASSERT_EQ(failed.next, SessionState::DiskError);
        const auto& error = run.steps[at + 1];
        // The disk in progress is dropped before the message, and the prompt follows it.
        EXPECT_EQ(error.recordsAfter, error.diskStartAfter);
        EXPECT_EQ(error.next, SessionState::DrivePrompt);
        EXPECT_EQ(Escaped(screen.substr(screen.find(kDiskError), kDiskError.size() + kDrivePrompt.size())),
                  Escaped(kDiskError + kDrivePrompt));
        if (failed.state == SessionState::Capture) {
            EXPECT_EQ(error.targetAfter, SessionState::ListingPrompt);
        } else {
            // In the listing phase: the file is given up as written so far, its number
            // stays, and Ctrl-C at the prompt leads to "Another catalog session?".
            ASSERT_EQ(failed.state, SessionState::MakeListing);
            EXPECT_EQ(error.targetAfter, SessionState::AnotherPrompt);
            EXPECT_EQ(error.fileNumberAfter, failed.fileNumberAfter);
            const std::string digits(failed.fileNumberAfter.begin(), failed.fileNumberAfter.end());
            const auto listings = run.Listings();
            if (listings.count(digits) != 0) {
                EXPECT_TRUE(baseline.at(digits).starts_with(listings.at(digits))) << Escaped(listings.at(digits));
            }
        }
    }
}

TEST(SingleFaults, ACtrlCBeforeEveryConsoleCharacterEntersTheTargetOfItsPhase)
{
    const WatchedSession& baseline = Baseline();
    const int chars = baseline.machine.ConsoleChars();
    ASSERT_GT(chars, 500);
    for (int c = 1; c <= chars; ++c) {
        SCOPED_TRACE(testing::Message() << "Ctrl-C before console character " << c);
        WatchedSession run;
        ScriptSession(run);
        run.machine.faults.ctrlCBeforeConsoleChar = c;
        run.Run();
        CheckInvariants(run);
        size_t at = 0;
        while (!(run.steps[at].charsBefore < c && c <= run.steps[at].charsAfter))
            ++at;
        const auto& hit = run.steps[at];
        // Up to the Ctrl-C the screen is the undisturbed one.
        const size_t upTo = hit.screenBefore + static_cast<size_t>(c - 1 - hit.charsBefore);
        const std::string& screen = run.machine.Screen();
        EXPECT_EQ(Escaped(screen.substr(0, upTo)), Escaped(baseline.machine.Screen().substr(0, upTo)));
        ASSERT_TRUE(hit.targetAfter.has_value());
        EXPECT_EQ(hit.next, *hit.targetAfter) << "in state " << static_cast<int>(hit.state);
        // A disk that was captured stays captured: a Ctrl-C drops no record.
        if (at > 0 && hit.state != SessionState::NewSession) {
            EXPECT_EQ(hit.recordsAfter, run.steps[at - 1].recordsAfter);
        }
    }
}

TEST(SingleFaults, ADiskFullAtEveryListingByteKeepsTheBytesBeforeItAndTheCatalogue)
{
    const WatchedSession& baseline = Baseline();
    const auto listings = baseline.Listings();
    const std::string first = listings.at("01");
    const std::string second = listings.at("02");
    const long total = static_cast<long>(first.size() + second.size());
    for (long n = 0; n < total; ++n) {
        SCOPED_TRACE(testing::Message() << "disk full after " << n << " bytes");
        WatchedSession run;
        ScriptSession(run);
        run.machine.faults.writeFailAfterBytes = n;
        run.Run();
        CheckInvariants(run);
        const std::string& screen = run.machine.Screen();
        // The message, then "Another catalog session?": the catalogue is kept. The failure
        // persists, so a later listing of the same run fails at its first byte.
        const size_t message = screen.find(kWriteError);
        ASSERT_NE(message, std::string::npos) << Escaped(screen);
        EXPECT_EQ(screen.substr(message, kWriteError.size() + kAnother.size()), kWriteError + kAnother);
        const auto after = run.Listings();
        const size_t kept1 = static_cast<size_t>(std::min<long>(n, static_cast<long>(first.size())));
        EXPECT_EQ(Escaped(after.at("01")), Escaped(first.substr(0, kept1)));
        if (n < static_cast<long>(first.size())) {
            EXPECT_EQ(after.at("02"), "");
        } else {
            EXPECT_EQ(Escaped(after.at("02")), Escaped(second.substr(0, static_cast<size_t>(n) - first.size())));
        }
    }
}

// The printout of two files on the in-memory machine, with a read failure planned.
struct PrintRun {
    platform::memory::MemoryMachine machine;

    PrintRun(const std::string& first, const std::string& second, int readFailAt)
    {
        machine.AddFile('C', "FIRST.TXT", first, platform::PackDate(1986, 3, 14), platform::PackTime(9, 30, 58));
        machine.AddFile('C', "SECOND.TXT", second, platform::PackDate(1986, 3, 14), platform::PackTime(9, 30, 58));
        machine.faults.readFailAtRecord = readFailAt;
        machine.SetCommandTail("/pf12 *.TXT");
        platform::Services os = machine.Services();
        print_utility::ArgumentList arguments;
        print_utility::BuildArgumentList(os.commandTail, arguments);
        print_utility::RunPrintUtility(arguments, os);
    }
};

std::string Lines(int count, int length, char fill)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(static_cast<size_t>(length + i % 7), static_cast<char>(fill + i % 20)) + "\r\n";
    return text;
}

// The text as far as the reader can deliver it before record `record` fails: the lines
// whose LF lies in the records before it.
std::string ReadablePart(const std::string& text, size_t recordsRead)
{
    const size_t bytes = std::min(text.size(), recordsRead * 128);
    const size_t lastLineFeed = text.rfind('\n', bytes == 0 ? 0 : bytes - 1);
    if (bytes == 0 || lastLineFeed == std::string::npos)
        return "";
    return text.substr(0, lastLineFeed + 1);
}

TEST(SingleFaults, AReadFailureAtEveryRecordEndsThatFileWithItsMessageAndPrintsTheOther)
{
    const std::string first = Lines(40, 30, 'A');   // several pages of 12 lines
    const std::string second = Lines(9, 50, 'a');
    const size_t firstRecords = (first.size() + 127) / 128;
    const size_t secondRecords = (second.size() + 127) / 128;
    const PrintRun clean(first, second, 0);
    const std::string kBanner = "FOLIOS Version 4.07\r\nPrints text files as numbered, paginated listings.\r\n\n";
    const std::string kReadError = "Read error on data -- file closed.\r\n\a";
    ASSERT_EQ(clean.machine.Screen(), kBanner + "FIRST.TXT   \r\nSECOND.TXT  \r\n");
    // Each file's reads include the one that finds its end.
    const int reads = static_cast<int>(firstRecords + 1 + secondRecords + 1);
    ASSERT_GT(firstRecords, 5u);
    for (int r = 1; r <= reads; ++r) {
        SCOPED_TRACE(testing::Message() << "read failure at record " << r);
        const PrintRun faulty(first, second, r);
        const bool inFirst = static_cast<size_t>(r) <= firstRecords + 1;
        const std::string expectedScreen = inFirst ? kBanner + "FIRST.TXT   \r\n" + kReadError + "SECOND.TXT  \r\n"
                                                   : kBanner + "FIRST.TXT   \r\nSECOND.TXT  \r\n" + kReadError;
        EXPECT_EQ(Escaped(faulty.machine.Screen()), Escaped(expectedScreen));
        // The printout is that of the file cut after its last line read whole before the failure.
        const size_t before = inFirst ? static_cast<size_t>(r - 1) : static_cast<size_t>(r) - firstRecords - 2;
        const PrintRun cut(inFirst ? ReadablePart(first, before) : first,
                           inFirst ? second : ReadablePart(second, before), 0);
        EXPECT_EQ(Escaped(faulty.machine.Printed()), Escaped(cut.machine.Printed()));
    }
}

}  // namespace

namespace {

// The printout of one file on the in-memory machine, with a critical disk error planned
// at disk operation `diskErrorAt` (0: none).
std::string PrintedWithDiskError(const std::string& text, int diskErrorAt, int* operations = nullptr)
{
    platform::memory::MemoryMachine machine;
    machine.AddFile('C', "FIRST.TXT", text, platform::PackDate(1986, 3, 14), platform::PackTime(9, 30, 58));
    machine.faults.diskErrorAtOperation = diskErrorAt;
    machine.SetCommandTail("/pf12 FIRST.TXT");
    platform::Services os = machine.Services();
    print_utility::ArgumentList arguments;
    print_utility::BuildArgumentList(os.commandTail, arguments);
    print_utility::RunPrintUtility(arguments, os);
    if (operations != nullptr)
        *operations = machine.DiskOperations();
    return machine.Printed();
}

}  // namespace

// A critical disk error ends the run at once: every line read whole before the failed
// record read is printed, with its header, and nothing after it. Lines laid out together
// for the printer reach it before each record read, so none of them is lost.
TEST(SingleFaults, ACriticalDiskErrorAtAnyRecordKeepsEveryLineReadBeforeIt)
{
    const std::string text = Lines(40, 3, 'A') + Lines(12, 30, 'a');  // many lines to a record
    const size_t records = (text.size() + 127) / 128;
    int operations = 0;
    const std::string clean = PrintedWithDiskError(text, 0, &operations);
    // The search, the open, each record and the read that finds the end, the close.
    ASSERT_EQ(operations, static_cast<int>(records) + 4);
    for (int op = 1; op <= operations; ++op) {
        SCOPED_TRACE(testing::Message() << "disk error at operation " << op);
        const int recordsRead = std::clamp(op - 3, 0, static_cast<int>(records));
        // The cut file's printout without the form feed that its close is followed by.
        std::string expected = op <= 2 ? "" : PrintedWithDiskError(ReadablePart(text, static_cast<size_t>(recordsRead)), 0);
        if (op == operations)
            expected = clean;
        if (expected.ends_with('\f'))
            expected.pop_back();
        EXPECT_EQ(Escaped(PrintedWithDiskError(text, op)), Escaped(expected));
    }
}
