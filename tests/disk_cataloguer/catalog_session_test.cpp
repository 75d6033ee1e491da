// The session: command-line scan, digit counter, switches, drive keys and names, choice
// of sort, and whole runs on the in-memory machine through every phase, with Ctrl-C,
// disk errors and listing failures injected at chosen moments.
#include "disk_cataloguer/catalog_session.h"

#include <gtest/gtest.h>

#include "tests/disk_cataloguer/session_fixture.h"
#include "tests/disk_cataloguer/test_support.h"

namespace disk_cataloguer {
namespace {

using platform::PackDate;
using platform::PackTime;
using namespace testing_support;

// Lays out a command tail: a length byte, the text and a CR that the length does not count. The
// text must leave one place free for that CR.
platform::CommandTail Tail(std::string_view text)
{
    platform::CommandTail tail{};
    tail.length = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), tail.text.begin());
    tail.text[text.size()] = '\r';
    return tail;
}

TEST(ChooseDrive, LettersAToPInEitherCaseAndTheDefaultForEverythingElse)
{
    struct Case { uint8_t key; uint8_t drive; };
    // Letters A to P give 0 to 15, so drives count from 0 here but from 1 in the records. Q is the
    // first letter past the range, '@' and '`' sit just below 'A' and 'a', and C1h is 'A' with the
    // top bit set: they all take the default, 9.
    constexpr Case cases[] = {
        {'A', 0}, {'b', 1}, {'B', 1}, {'p', 15}, {'P', 15}, {'Q', 9}, {'q', 9}, {'Z', 9},
        {'\r', 9}, {'5', 9}, {'@', 9}, {'`', 9}, {0xC1, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseDrive(c.key, 9), c.drive) << "key " << int(c.key);
}

TEST(DriveName, LetterAndColonThenUIForDrive16)
{
    using namespace std::string_view_literals;
    // The names carry a closing null that must be compared too; the sv suffix keeps it, where a
    // plain character pointer would end before it.
    EXPECT_EQ(DriveName(0), "A:\0"sv);
    EXPECT_EQ(DriveName(15), "P:\0"sv);
    EXPECT_EQ(DriveName(16), "U/I:\0"sv);
    EXPECT_EQ(DriveName(200), "U/I:\0"sv);
}

TEST(ScanCommandLine, OnlyTheFirstSlashCountsAndAQuestionMarkBeforeItAsksForHelp)
{
    struct Case { const char* tail; bool help; ListMode mode; };
    // The mode passed in, A, stands when no switch changes it, as for an empty tail, S without a
    // slash and /Y. In "/K?" the letter right after the slash decides, so the question mark is not
    // reached; in "  x /a /s" the scan ends at /a.
    constexpr Case cases[] = {
        {"", false, ListMode::A}, {"/s", false, ListMode::S}, {"/Y", false, ListMode::A},
        {"/y", false, ListMode::A}, {"/d", false, ListMode::D}, {"/K?", false, ListMode::K},
        {"S", false, ListMode::A}, {"  x /a /s", false, ListMode::A}, {"/?", true, ListMode::A},
        {"/", true, ListMode::A}, {"?", true, ListMode::A}, {"x?/S", true, ListMode::A},
        {"/x", true, ListMode::A}, {"/ s", true, ListMode::A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const CommandLineChoice choice = ScanCommandLine(Tail(c.tail), ListMode::A);
        EXPECT_EQ(choice.help, c.help);
        if (!c.help) {
            EXPECT_EQ(choice.mode, c.mode);
        }
    }
}

// The help asked for ("?", "/?") and the help a refused switch gives differ only in the
// status the run ends with.
TEST(ScanCommandLine, TellsTheHelpAskedForFromTheHelpOfARefusedSwitch)
{
    struct Case { const char* tail; bool refused; };
    // A question mark before the slash or right after it is a request. A slash followed by a CR is
    // refused, whether the CR ends the tail or is counted in its length, as in the last case.
    constexpr Case cases[] = {
        {"?", false}, {"/?", false}, {"x?/S", false}, {"/", true}, {"/x", true}, {"/ s", true}, {"/\r", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const CommandLineChoice choice = ScanCommandLine(Tail(c.tail), ListMode::A);
        EXPECT_TRUE(choice.help);
        EXPECT_EQ(choice.refused, c.refused);
    }
}

TEST(ScanCommandLine, ReadsNoFurtherThanTheLengthByte)
{
    platform::CommandTail tail = Tail("abc");
    tail.text[3] = '?';  // beyond the length, where the CR would be
    EXPECT_FALSE(ScanCommandLine(tail, ListMode::A).help);
    tail.length = 200;   // a length byte beyond the area stops at its end
    tail.text.fill('x');
    EXPECT_FALSE(ScanCommandLine(tail, ListMode::A).help);
    tail.text.back() = '/';  // the character after it is taken as the CR
    EXPECT_TRUE(ScanCommandLine(tail, ListMode::A).help);
}

TEST(IncrementDigits, CarriesLeftAndWrapsToZeros)
{
    struct Case { const char* before; const char* after; };
    // The width stays as given, two digits for file numbers and three for disk numbers, so 99 and
    // 999 fall back to zeros. In 019 the 9 turns to 0 and carries into the 1, giving 020.
    constexpr Case cases[] = {
        {"00", "01"}, {"09", "10"}, {"98", "99"}, {"99", "00"},
        {"000", "001"}, {"019", "020"}, {"199", "200"}, {"999", "000"},
    };
    for (const auto& c : cases) {
        std::string digits = c.before;
        IncrementDigits(digits);
        EXPECT_EQ(digits, c.after) << c.before;
    }
}

TEST(ApplySwitch, AcceptsFiveLettersInEitherCaseAndNothingElse)
{
    struct Case { uint8_t key; bool accepted; ListMode after; };
    constexpr Case cases[] = {
        {'a', true, ListMode::A}, {'S', true, ListMode::S}, {'s', true, ListMode::S}, {'D', true, ListMode::D},
        {'k', true, ListMode::K}, {'Y', true, ListMode::D}, {'y', true, ListMode::D}, {'R', false, ListMode::D},
        {'N', false, ListMode::D}, {'\r', false, ListMode::D}, {0x1B, false, ListMode::D}, {'x', false, ListMode::D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int(c.key));
        // Each case starts from D, so Y, which is accepted but changes nothing, and a refused key
        // both show D afterwards.
        ListMode mode = ListMode::D;
        EXPECT_EQ(ApplySwitch(c.key, mode), c.accepted);
        EXPECT_EQ(mode, c.after);
    }
}

TEST(ChooseSort, NoneForFewerThanTwoRecordsOrK)
{
    EXPECT_EQ(ChooseSort(ListMode::A, 0), SortChoice::None);
    EXPECT_EQ(ChooseSort(ListMode::D, 1), SortChoice::None);
    EXPECT_EQ(ChooseSort(ListMode::K, 500), SortChoice::None);
    EXPECT_EQ(ChooseSort(ListMode::A, 2), SortChoice::ByName);
    EXPECT_EQ(ChooseSort(ListMode::S, 2), SortChoice::ByName);
    EXPECT_EQ(ChooseSort(ListMode::D, 2), SortChoice::ByDisk);
}

// Compared byte for byte, so the doubled CR after Media belongs in it, and the date holds only
// while the machine's clock gives 15 March 1986.
constexpr std::string_view kListingHead =
    "\r\nARKIV Listing Date: 03-15-86\r\n\n  Name   Ext    Size     Date     Time   No. Media\r\r\n";

// A scripted Ctrl-C is noticed at the next character written: "C\x03" names drive C: and
// the Ctrl-C is acted on as its name is about to be shown, so the drive is not read.
const std::string kStart = kClear + kVersion + kDrivePrompt;

// With no entries the total follows the heading at once, without the blank line that separates it
// from entry lines. The byte 1Ah, the DOS end-of-file mark, closes the listing.
std::string EmptyListing() { return std::string(kListingHead) + "Total file(s):          0\r\n\r\n\x1A"; }

// The status the session terminates with: 0 after help asked for and after a run whose
// last listing attempt was written, 1 while the last attempt failed (open, write or a
// disk error at the listing's drive), 2 for the help a refused switch gives. A 03h key is
// noticed before the next character written, so each script keeps one away from
// "Preparing file.".
TEST(RunCatalogSession, TerminatesWithTheStatusOfItsLastListingOrItsHelp)
{
    using platform::ExitStatus;
    struct Case {
        const char* what;
        const char* tail;
        const char* keys;
        bool listingDrive;     // drive C: exists
        int diskErrorAt;       // the disk operation that fails (0: none)
        long writeFailAfter;   // -1: writes do not fail
        ExitStatus status;
    };
    // In the first script the 03h leads from the start to the listing prompt, the space starts the
    // listing and N ends the run. A second 03h gives up the listing prompt instead, so no listing
    // is attempted and the status stays Done. After a disk error the drive prompt comes back;
    // there CR and 03h lead to the question about another session, where R tries again and Y
    // begins a new catalogue without clearing the failure.
    const Case cases[] = {
        {"a listing written", "", "\x03 N", true, 0, -1, ExitStatus::Done},
        {"no listing made at all", "", "\x03\x03", true, 0, -1, ExitStatus::Done},
        {"unable to open the file", "", "\x03 N", false, 0, -1, ExitStatus::Failed},
        {"a write error", "", "\x03 N", true, 0, 10, ExitStatus::Failed},
        {"a disk error at the listing's drive", "", "\x03 \r\x03N", true, 1, -1, ExitStatus::Failed},
        {"a failure, then a relisting written", "", "\x03 \r\x03RA\r\x03 N", true, 1, -1, ExitStatus::Done},
        {"a failure, then a new catalogue not listed", "", "\x03 \r\x03Y", true, 1, -1, ExitStatus::Failed},
        {"help asked for", "?", "", true, 0, -1, ExitStatus::Done},
        {"help asked for behind a slash", "/?", "", true, 0, -1, ExitStatus::Done},
        {"help asked for before a switch", "x?/S", "", true, 0, -1, ExitStatus::Done},
        {"a switch not accepted", "/X", "", true, 0, -1, ExitStatus::Refused},
        {"a slash with nothing behind it", "/", "", true, 0, -1, ExitStatus::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::memory::MemoryMachine machine;
        if (c.listingDrive)
            machine.AddDrive('C');
        machine.SetCommandTail(c.tail);
        machine.SetKeys(c.keys);
        machine.faults.diskErrorAtOperation = c.diskErrorAt;
        machine.faults.writeFailAfterBytes = c.writeFailAfter;
        auto session = std::make_unique<CatalogSession>();
        platform::Services os = machine.Services();
        RunCatalogSession(*session, os);
        EXPECT_FALSE(machine.Ended());
        EXPECT_EQ(machine.ProgramStatus(), c.status) << Escaped(machine.Screen());
    }
}

TEST(Session, CapturesADiskListsItAndEndsOnTheStartDrive)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddFile('B', "REPORT.TXT", std::string(957, 'r'), PackDate(1985, 11, 3), PackTime(14, 7, 0));
    run.machine.AddFile('B', "IO.SYS", "", 0, 0, platform::kAttrHidden | platform::kAttrSystem);
    // B is captured and becomes the default. The CR takes it again, but the 03h strikes before the
    // name is shown, so B is read once and the listing prompt follows; the space starts the
    // listing and N ends the session.
    run.machine.SetKeys("B\r\x03 N");
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kClear + kVersion + kDrivePrompt + "B:" + kDrivePrompt + ListingPrompt('C', "01") + kPreparing + kAnother + kClear));
    // The hidden IO.SYS gets no line of its own but marks the disk: the B after 001. The 5 is the
    // media letter of drive B.
    EXPECT_EQ(Escaped(run.File("ARKIV01.DAT")),
              Escaped(std::string(kListingHead) + "REPORT   TXT      957  11-03-85   2:07p  001B  5\r\n\r\n"
                      "Total file(s):          1\r\n\r\n\x1A"));
    EXPECT_EQ(run.machine.CurrentDrive(), 2);
    EXPECT_TRUE(run.machine.DiskErrorsCaught());
    EXPECT_TRUE(run.machine.CtrlCCaught());
}

TEST(Session, HelpPrintsVersionAndTextWithoutClearingOrSelecting)
{
    for (const char* tail : {"/?", "?", "x?/S", "/"}) {
        SCOPED_TRACE(tail);
        SessionRun run;
        run.machine.SetCommandTail(tail);
        run.Run();
        EXPECT_EQ(Escaped(run.machine.Screen()),
                  Escaped(kVersion +
                          "\r\n\nARKIV is a disk cataloging program for ZDOS.  By default it will\r\n"
                          "sort directory entries starting with the name as in a `DIR`.\r\n\n"
                          "Any one of the following switches/options are available with ARKIV:\r\n\n"
                          "   /A      Sort alphabetically (default).\r\n"
                          "   /S      Sort but suppress multiple directory entries.\r\n"
                          "   /D      Sort using disk as primary key.\r\n"
                          "   /K      Catalog only.  Do no sorting.\r\n"
                          "    ?      Print this message.\r\n\n\n\n\n\n\n\n"));
        // Help is given before the session takes over disk errors, which the full run above does.
        EXPECT_FALSE(run.machine.DiskErrorsCaught());
    }
}

TEST(Session, AnotherPromptKeys)
{
    struct Case { const char* keys; const char* afterAnother; };
    // R and r relist; y and S start a new catalogue. The other keys, and the end of the script,
    // leave the session. After y or S the used-up script acts as Ctrl-C at each prompt: the drive
    // prompt leads to the listing prompt for file 02, that one to another session, and that one to
    // the exit, with no second listing made.
    const Case cases[] = {
        {"C\x03 n", ""}, {"C\x03 N", ""}, {"C\x03 \r", ""}, {"C\x03 \x1B", ""}, {"C\x03 x", ""},
        {"C\x03 ", ""}, {"C\x03 r", "R"}, {"C\x03 R", "R"}, {"C\x03 y", "Y"}, {"C\x03 S", "Y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Escaped(c.keys));
        SessionRun run;
        run.machine.AddDrive('C');
        run.machine.SetKeys(c.keys);
        run.Run();
        std::string expected = kStart + ListingPrompt('C', "01") + kPreparing + kAnother;
        if (c.afterAnother == std::string("R"))
            expected += kRelist;  // the script's end is a Ctrl-C there
        else if (c.afterAnother == std::string("Y"))
            expected += kClear + kVersion + kDrivePrompt + ListingPrompt('C', "02") + kAnother;
        EXPECT_EQ(Escaped(run.machine.Screen()), Escaped(expected + kClear));
    }
}

TEST(Session, RelistPromptEchoesTheKeyAndOnlyASwitchGoesOn)
{
    SessionRun run;
    run.machine.AddDrive('C');
    // The r asks for a relisting; the R after it is echoed but is no switch, so the session ends.
    run.machine.SetKeys("C\x03 rR");
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kStart + ListingPrompt('C', "01") + kPreparing + kAnother + kRelist + "R" + kClear));

    SessionRun relist;
    relist.machine.AddDrive('C');
    // The y is accepted and keeps the mode, A, which shows below: the listing has no line for
    // suppressed files. The drive prompt comes back without a clear screen or version line, as
    // this is still the same catalogue.
    relist.machine.SetKeys("C\x03 ry\r\x03 N");
    relist.Run();
    EXPECT_EQ(Escaped(relist.machine.Screen()),
              Escaped(kStart + ListingPrompt('C', "01") + kPreparing + kAnother + kRelist + "y" + kDrivePrompt +
                      ListingPrompt('C', "02") + kPreparing + kAnother + kClear));
    EXPECT_EQ(Escaped(relist.File("ARKIV02.DAT")), Escaped(EmptyListing()));
}

// Disks 001-003, listed by name; a relisting with K and one more disk: the next listing
// keeps the sorted order, appends disk 004 and goes to the next file number.
TEST(Session, RelistingWithKKeepsTheLastSortAndNumbersOn)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddFile('B', "ZULU", "z", PackDate(1990, 1, 1), 0);
    run.machine.AddFile('D', "MIKE", "m", PackDate(1990, 1, 1), 0);
    run.machine.AddFile('E', "ALFA", "a", PackDate(1990, 1, 1), 0);
    run.machine.AddFile('G', "BRAVO", "b", PackDate(1990, 1, 1), 0);
    // B, D and E become disks 001 to 003 and are sorted for the first listing. R and K then return
    // to the drive prompt, G becomes 004 and the second listing does no sort.
    run.machine.SetKeys("BDE\r\x03 RKG\r\x03 N");
    run.Run();
    // Name order is the reverse of the order of capture here, so the numbers run 003, 002, 001. A
    // new sort for the second listing would put BRAVO after ALFA; its place at the end shows that
    // none took place.
    const std::string lines =
        "ALFA                1   1-01-90  12:00a  003   W\r\n"
        "MIKE                1   1-01-90  12:00a  002   8\r\n"
        "ZULU                1   1-01-90  12:00a  001   5\r\n";
    EXPECT_EQ(Escaped(run.File("ARKIV01.DAT")), Escaped(std::string(kListingHead) + lines +
                                                        "\r\nTotal file(s):          3\r\n\r\n\x1A"));
    EXPECT_EQ(Escaped(run.File("ARKIV02.DAT")),
              Escaped(std::string(kListingHead) + lines + "BRAVO               1   1-01-90  12:00a  004   U\r\n" +
                      "\r\nTotal file(s):          4\r\n\r\n\x1A"));
    EXPECT_NE(run.machine.Screen().find(kAnother + kRelist + "K" + kDrivePrompt + "G:" + kDrivePrompt + ListingPrompt('C', "02")),
              std::string::npos);
}

TEST(Session, FileNumbersRunFrom99To00To01)
{
    SessionRun run;
    run.machine.AddDrive('C');
    std::string keys;
    // Each round lists an empty catalogue and starts another: 99 rounds use 01 to 99, the
    // hundredth uses 00, and the last listing below takes 01 again.
    for (int i = 0; i < 100; ++i)
        keys += "\x03 y";
    run.machine.SetKeys(keys + "\x03 N");
    run.Run();
    const std::string& screen = run.machine.Screen();
    const size_t at00 = screen.find(ListingPrompt('C', "00"));
    ASSERT_NE(at00, std::string::npos);
    EXPECT_LT(screen.find(ListingPrompt('C', "99")), at00);
    // The search starts at the 00 prompt, because 01 also appears near the top of the screen.
    EXPECT_NE(screen.find(ListingPrompt('C', "01"), at00), std::string::npos);
    // ARKIV01.DAT was written twice and must hold a single listing: the second one replaces the
    // first.
    for (const char* name : {"ARKIV00.DAT", "ARKIV01.DAT", "ARKIV50.DAT", "ARKIV99.DAT"})
        EXPECT_EQ(Escaped(run.File(name)), Escaped(EmptyListing())) << name;
}

TEST(Session, CtrlCTargetsByPhase)
{
    struct Case { const char* what; SessionState at; int nthChar; const char* keys; std::string screen; };
    // The nth character of the phase is the one that gives way to Ctrl-C, so nth minus one are
    // still shown: with 3 at the drive prompt only CR LF appears, with 1 at the last prompt
    // nothing does. A broken prompt reads no key, so in the listing prompt case the N is still
    // there to answer the next question.
    const Case cases[] = {
        {"version line of a new catalogue: listing prompt", SessionState::NewSession, 5, " N",
         kClear + "\r\n" + ListingPrompt('C', "01") + kPreparing + kAnother + kClear},
        {"drive prompt: listing prompt", SessionState::DrivePrompt, 3, " N",
         kClear + kVersion + "\r\n" + ListingPrompt('C', "01") + kPreparing + kAnother + kClear},
        {"listing prompt: another session", SessionState::ListingPrompt, 2, "C\x03N",
         kStart + "\r" + kAnother + kClear},
        {"preparing file: another session, no file", SessionState::MakeListing, 4, "C\x03 N",
         kStart + ListingPrompt('C', "01") + "\r\n\n" + kAnother + kClear},
        {"another session: exit", SessionState::AnotherPrompt, 1, "C\x03 ",
         kStart + ListingPrompt('C', "01") + kPreparing + kClear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRun run;
        run.machine.AddDrive('C');
        run.machine.SetKeys(c.keys);
        run.Run(c.at, c.nthChar);
        EXPECT_EQ(Escaped(run.machine.Screen()), Escaped(c.screen));
        // A break at the listing prompt or in "Preparing file." comes before the file is created;
        // in the other cases the listing still runs.
        EXPECT_EQ(run.File("ARKIV01.DAT") != "<no file>", c.at != SessionState::MakeListing && c.at != SessionState::ListingPrompt);
    }
}

TEST(Session, AFailedCreationReportsAndGoesOnToAnotherSession)
{
    SessionRun run;  // drive C: does not exist, so the listing file cannot be created
    run.machine.SetKeys("C\x03 N");
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kStart + ListingPrompt('C', "01") + kPreparing + kUnableToOpen + kAnother + kClear));
}

// A full disk: the message, the bytes before the failure kept, then R and a switch list
// the same records again into the next file number once there is room.
TEST(Session, AWriteFailureKeepsTheCatalogueForARelisting)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddFile('B', "REPORT.TXT", std::string(957, 'r'), PackDate(1985, 11, 3), PackTime(14, 7, 0));
    run.machine.faults.writeFailAfterBytes = 40;
    run.machine.SetKeys("B\r\x03 RS\r\x03 N");
    // The callback sees each phase as it begins. The limit is lifted at the relist prompt, after
    // the first listing has failed and before the second starts.
    run.Run([&](SessionState state) {
        if (state == SessionState::RelistPrompt)
            run.machine.faults.writeFailAfterBytes = -1;
    });
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kClear + kVersion + kDrivePrompt + "B:" + kDrivePrompt + ListingPrompt('C', "01") + kPreparing + kWriteError +
                      kAnother + kRelist + "S" + kDrivePrompt + ListingPrompt('C', "02") + kPreparing + kAnother + kClear));
    EXPECT_EQ(Escaped(run.File("ARKIV01.DAT")), Escaped(std::string(kListingHead).substr(0, 40)));
    // REPORT.TXT is listed although B was not read again: the records outlive the failed write.
    // The line for suppressed files comes from switch S.
    EXPECT_EQ(Escaped(run.File("ARKIV02.DAT")),
              Escaped(std::string(kListingHead) + "REPORT   TXT      957  11-03-85   2:07p  001   5\r\n\r\n"
                      "Files suppressed:       0\r\nTotal file(s):          1\r\n\r\n\x1A"));
}

TEST(Session, ACtrlCDuringAFailureMessageLeadsToAnotherSession)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.faults.writeFailAfterBytes = 10;
    run.machine.SetKeys("C\x03 N");
    bool armed = false;
    run.Run([&](SessionState state) {
        if (state == SessionState::MakeListing && !armed) {
            armed = true;
            // Console characters are counted over the whole run, so the target is built from the
            // count so far, the length of the "Preparing file." text and 3. The third character of
            // the failure message is then the one cut off: BEL and CR still appear.
            run.machine.faults.ctrlCBeforeConsoleChar = run.machine.ConsoleChars() + int(kPreparing.size()) + 3;
        }
    });
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kStart + ListingPrompt('C', "01") + kPreparing + "\a\r" + kAnother + kClear));
    EXPECT_EQ(run.File("ARKIV01.DAT").size(), 10u);
}

// A disk error while the listing is written: the file keeps what was written and is
// closed, the drive prompt comes back in the listing phase, and a relisting takes the
// next number.
TEST(Session, ADiskErrorWhileListingLeadsBackToTheDrivePrompt)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddDrive('E');
    // Delete, create, the CR LF and the title's words, then the write of the date fails.
    run.machine.faults.diskErrorAtOperation = 5;
    // E and 03h lead to the listing prompt, the space starts the listing and the fifth disk
    // operation fails. At the returned drive prompt E and 03h now lead to another session, not to
    // a second listing prompt, because the phase is still the listing. R, S, CR and 03h then reach
    // the prompt for file 02.
    run.machine.SetKeys("E\x03 E\x03RS\r\x03 N");
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kStart + ListingPrompt('C', "01") + kPreparing + kDiskError +
                      kDrivePrompt + kAnother + kRelist + "S" + kDrivePrompt + ListingPrompt('C', "02") + kPreparing + kAnother +
                      kClear));
    EXPECT_EQ(Escaped(run.File("ARKIV01.DAT")), Escaped("\r\nARKIV Listing Date: "));
    EXPECT_EQ(Escaped(run.File("ARKIV02.DAT")),
              Escaped(std::string(kListingHead) + "Files suppressed:       0\r\nTotal file(s):          0\r\n\r\n\x1A"));
}

TEST(Session, AScriptThatRunsOutEndsAtEveryPhase)
{
    // The scripts stop at the drive, listing, another-session and relist prompts. Missing keys
    // count as Ctrl-C, which leads from the drive prompt to the listing prompt, on to another
    // session and then to the exit, so these runs come to an end without a closing N.
    for (const char* keys : {"", "B", "B\x03", "B\x03 ", "B\x03 R", "B\x03 y", "B\x03 RK", "B\x03 RKB"}) {
        SCOPED_TRACE(Escaped(keys));
        SessionRun run;
        run.machine.AddDrive('C');
        run.machine.AddFile('B', "A.TXT", "a");
        run.machine.SetKeys(keys);
        run.Run();
        EXPECT_EQ(run.machine.KeysLeft(), 0u);
        EXPECT_EQ(run.states.back(), SessionState::Exit);
        EXPECT_TRUE(run.machine.Screen().ends_with(kClear));
    }
}

}  // namespace
}  // namespace disk_cataloguer
