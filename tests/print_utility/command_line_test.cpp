// Tests of the command line: splitting the tail with quoted runs, the control arguments
// with their 16-bit values and the conflict rule, the file name checks and the display
// name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_utility/command_line.h"
#include "tests/print_utility/escaped.h"
#include "tests/print_utility/expected_texts.h"

namespace print_utility {
namespace {

using testing_support::Escaped;

// Checks the command line in stages: how a typed tail is split into arguments, how the arguments
// become options, a name and an outcome, and what a whole run then shows, prints and returns. Tail
// builds the raw input; Split and Parse both send it through BuildArgumentList, and Parse goes on
// to ParseArguments. The stage tests therefore start from the text a user would type. The
// RunPrintUtility tests use a RunRig instead: files are added first, then one Run is made, and
// afterwards screen, printout and program status are compared.
platform::CommandTail Tail(std::string_view text)
{
    platform::CommandTail tail;
    size_t i = 0;
    // The bound keeps the last place free for the carriage return, so a text that is too long is
    // cut here without notice.
    for (; i < text.size() && i < tail.text.size() - 1; ++i)
        tail.text[i] = static_cast<uint8_t>(text[i]);
    tail.text[i] = '\r';
    // The length leaves out the carriage return written just before it.
    tail.length = static_cast<uint8_t>(i);
    return tail;
}

// Copies the arguments out as strings, because the list ends with this call. Each is read up to
// its NUL.
std::vector<std::string> Split(std::string_view text)
{
    ArgumentList list;
    BuildArgumentList(Tail(text), list);
    std::vector<std::string> out;
    for (size_t i = 0; i < list.count; ++i)
        out.push_back(testing_support::AsString(list.Argument(i)));
    return out;
}

TEST(BuildArgumentList, SplitsAtBlanksAndTabsWithQuotedRuns)
{
    using Args = std::vector<std::string>;
    struct Case { const char* tail; Args arguments; };
    // A quoted run joins the argument it starts in, and its closing quote ends that argument even
    // without a blank: ab"c d"ef gives "abc d" and "ef". Two quotes inside a run stand for one
    // quote character. Outside a run they open and close an empty one, so a""b gives "a" and "b",
    // while "" alone is an argument of length zero. A run left open reaches to the end of the
    // tail.
    const Case cases[] = {
        {"", {}},
        {" \t  ", {}},
        {"a", {"a"}},
        {"  /nln\tREPORT.*  ", {"/nln", "REPORT.*"}},
        {"\"my file\"", {"my file"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"ab\"c d\"ef", {"abc d", "ef"}},
        {"\"\" x", {"", "x"}},
        {"\"\"", {""}},
        {"\"open to the end", {"open to the end"}},
        {"a\"\"b", {"a", "b"}},
        {"\"a\"\"\"", {"a\""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.tail), c.arguments) << "tail " << Escaped(c.tail);
}

TEST(BuildArgumentList, StopsAtTheCarriageReturnAndFitsTheLongestTails)
{
    // The carriage return ends the list although the tail's length counts the characters behind
    // it.
    EXPECT_EQ(Split("a\rb"), (std::vector<std::string>{"a"}));
    std::string many;
    for (int i = 0; i < 62; ++i)
        many += "x ";
    many += "y";  // 63 one-character arguments, the most that 126 characters hold
    const auto split = Split(many);
    ASSERT_EQ(split.size(), 63u);
    EXPECT_EQ(split.back(), "y");
    EXPECT_EQ(Split(std::string(126, 'q')), (std::vector<std::string>{std::string(126, 'q')}));
    // The first quote opens a run, the next 124 make 62 quote characters and the last closes it,
    // which leaves one argument.
    EXPECT_EQ(Split(std::string(126, '"')).size(), 1u);
}

struct Parsed {
    ParseOutcome outcome;
    PrintOptions options;
    NameArgument name;
};

// Runs both stages on fresh options and a fresh name, so values read by one call cannot show up in
// another.
Parsed Parse(std::string_view tail)
{
    ArgumentList list;
    BuildArgumentList(Tail(tail), list);
    Parsed p{};
    p.options = PrintOptions{};
    p.name = NameArgument{};
    p.outcome = ParseArguments(list, p.options, p.name);
    return p;
}

TEST(ParseArguments, DefaultsWhenOnlyANameIsGiven)
{
    const Parsed p = Parse("FOO.C");
    ASSERT_EQ(p.outcome, ParseOutcome::Accepted);
    EXPECT_EQ(p.options.linesPerPage, 60);
    EXPECT_EQ(p.options.width, 96);
    EXPECT_EQ(p.options.lineFrom, 0);
    EXPECT_EQ(p.options.lineTo, 0xFFFF);
    EXPECT_EQ(p.options.pageFrom, 0);
    EXPECT_EQ(p.options.pageTo, 0xFFFF);
    EXPECT_TRUE(p.options.formFeedAtEnd);
    EXPECT_TRUE(p.options.lineNumbers);
    // Reads one place past the name's length to check that a blank follows the name.
    EXPECT_EQ(std::string(p.name.text.begin(), p.name.text.begin() + p.name.length + 1), "FOO.C ");
}

TEST(ParseArguments, ReadsControlsWith16BitValuesAndTheConflictRule)
{
    constexpr auto A = ParseOutcome::Accepted, U = ParseOutcome::Usage,
                   N = ParseOutcome::NotNumbers, B = ParseOutcome::BothRanges;
    struct Case {
        const char* controls;
        ParseOutcome outcome;
        // The defaults repeat those of the program, so a row lists values just up to the last one
        // it changes: {"/pf66", A, 66} still expects width 96.
        uint16_t linesPerPage = 60, width = 96, lineFrom = 0, lineTo = 0xFFFF, pageFrom = 0, pageTo = 0xFFFF;
        bool formFeed = true, numbers = true;
    };
    // Numbers are kept in sixteen bits: 65596 - 65536 = 60. A side left out keeps its earlier
    // value, so "/rl5:9 /rl7" ends as 7 to 9. "/pf:" is accepted but a bare "/pf" is not, and "/pf
    // 66" fails because the blank leaves "/pf" bare. Once one kind of range has been taken, the
    // other is a conflict before its numbers are looked at: "/rp2 /rlx" gives BothRanges, whereas
    // "/rlx" alone gives NotNumbers.
    const Case cases[] = {
        {"-NLN", A, 60, 96, 0, 0xFFFF, 0, 0xFFFF, true, false},
        {"/nln", A, 60, 96, 0, 0xFFFF, 0, 0xFFFF, true, false},
        {"/NlN", A, 60, 96, 0, 0xFFFF, 0, 0xFFFF, true, false},
        {"/nf", A, 60, 96, 0, 0xFFFF, 0, 0xFFFF, false, true},
        {"/n", U}, {"/nl", U}, {"/nfx", U}, {"/nlnx", U}, {"/x", U}, {"/", U}, {"-", U}, {"/r", U},
        {"/pf", N},
        {"/pf:", A},
        {"/pf:80", A, 60, 80},
        {"/pf66", A, 66},
        {"/pf66:", A, 66},
        {"/pf66:80", A, 66, 80},
        {"/pf0066:0", A, 66, 0},
        {"/pf66:80:", N}, {"/pf 66", N}, {"/pf-1", N}, {"/pf6x", N}, {"/pf::", N}, {"/rlx", N},
        {"/pf65596", A, 60},
        {"/pf65535:32768", A, 65535, 32768},
        {"/rl:10", A, 60, 96, 0, 10},
        {"/rl0:10", A, 60, 96, 0, 10},
        {"/rp:3", A, 60, 96, 0, 0xFFFF, 0, 3},
        {"/rl5:9 /rl7", A, 60, 96, 7, 9},
        {"/rl5 /rl7", A, 60, 96, 7},
        {"/RP2:4", A, 60, 96, 0, 0xFFFF, 2, 4},
        {"/rl5 /rp2", B}, {"/rp2:4 /rl5", B}, {"/rp2 /rl:", B}, {"/rl /rp", N}, {"/rp2 /rlx", B},
    };
    for (const auto& c : cases) {
        // The added name lets the rows with good controls reach Accepted; without one the outcome
        // would be NoFilename.
        const Parsed p = Parse(std::string(c.controls) + " FOO.C");
        SCOPED_TRACE(c.controls);
        ASSERT_EQ(p.outcome, c.outcome);
        // A refused row states its outcome alone; its remaining columns are merely the defaults of
        // Case.
        if (c.outcome != A)
            continue;
        EXPECT_EQ(p.options.linesPerPage, c.linesPerPage);
        EXPECT_EQ(p.options.width, c.width);
        EXPECT_EQ(p.options.lineFrom, c.lineFrom);
        EXPECT_EQ(p.options.lineTo, c.lineTo);
        EXPECT_EQ(p.options.pageFrom, c.pageFrom);
        EXPECT_EQ(p.options.pageTo, c.pageTo);
        EXPECT_EQ(p.options.formFeedAtEnd, c.formFeed);
        EXPECT_EQ(p.options.lineNumbers, c.numbers);
    }
}

TEST(ParseArguments, ChecksTheFileNameArgument)
{
    struct Case { const char* tail; ParseOutcome outcome; };
    // A name may take 14 characters: ABCDEFGH.TXT12 just fits and one more is improper. Arguments
    // are judged from left to right and the first fault decides, so swapping /x and the long name
    // changes the outcome. A second name is refused as such before its length matters. An empty
    // quoted argument counts as a name, so another one after it is already too many.
    const Case cases[] = {
        {"/nf", ParseOutcome::NoFilename},
        {"ABCDEFGH.TXT12", ParseOutcome::Accepted},
        {"ABCDEFGH.TXT123", ParseOutcome::ImproperName},
        {"A B", ParseOutcome::SingleFilename},
        {"A ABCDEFGHIJKLMNOPQRS", ParseOutcome::SingleFilename},
        {"\"\"", ParseOutcome::Accepted},
        {"\"\" A", ParseOutcome::SingleFilename},
        {"/x ABCDEFGHIJKLMNOPQRS", ParseOutcome::Usage},
        {"ABCDEFGHIJKLMNOPQRS /x", ParseOutcome::ImproperName},
        {"A B /pf", ParseOutcome::SingleFilename},
        {"A /pf B", ParseOutcome::NotNumbers},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.tail).outcome, c.outcome) << c.tail;
    const Parsed empty = Parse("\"\"");
    EXPECT_EQ(empty.name.length, 0);
    EXPECT_EQ(empty.name.text[0], ' ');
}

TEST(MakeDisplayName, JoinsNameAndExtensionWithAPointAndFillsTwelvePlaces)
{
    struct Case { const char* dirName; const char* shown; };
    // The eleven bytes are eight for the name and three for the extension, with no point between
    // them. Either part ends at its first blank, so "A B     C D" shows as A.C. The point stays
    // when the extension is empty. Eight, one and three make the twelve places.
    const Case cases[] = {
        {"FOO     C  ", "FOO.C       "},
        {"README     ", "README.     "},
        {"ABCDEFGHTXT", "ABCDEFGH.TXT"},
        {"A B     C D", "A.C         "},
        {"$X      $  ", "$X.$        "},
    };
    for (const auto& c : cases) {
        platform::FoundEntry found;
        for (size_t i = 0; i < 11; ++i)
            found.entry.bytes[i] = static_cast<uint8_t>(c.dirName[i]);
        PageHeader header;
        MakeDisplayName(found, header);
        EXPECT_EQ(std::string(header.NameField().begin(), header.NameField().end()), c.shown) << c.dirName;
    }
}

}  // namespace
}  // namespace print_utility

#include "tests/print_utility/run_rig.h"

namespace print_utility {
namespace {

using testing_support::kBanner;
using testing_support::RunRig;

TEST(RunPrintUtility, WritesEachMessageBehindTheBannerAndPrintsNothing)
{
    const std::string& usage = testing_support::kUsage;
    const std::string noSuchFile = "Error - No such file.\r\n\a";
    using platform::ExitStatus;
    struct Case { const char* tail; std::string message; ExitStatus status; };
    // Faults in the command line end as Refused; a well-formed name that finds nothing ends as
    // Failed. The quoted empty name belongs to the second group, since parsing accepts it. The
    // bell's place is part of each text: in the single-filename message it stands before the last
    // word, not at the end.
    const Case cases[] = {
        {"", usage, ExitStatus::Refused},
        {" \t ", usage, ExitStatus::Refused},
        {"/nf /x T.TXT", usage, ExitStatus::Refused},
        {"/pfx T.TXT", "Error - The arguments of the /pf, /rl and /rp controls must be numbers.\r\n\a",
         ExitStatus::Refused},
        {"/rl1 /rp1 T.TXT", "Error - you cannot specify both a /rl and a /rp control.\r\n\a", ExitStatus::Refused},
        {"T.TXT U.TXT",
         "Error - You may only specify a single filename (use a starname to do multiple \r\n\afiles).\r\n",
         ExitStatus::Refused},
        {"ABCDEFGHIJ.TXT1", "Error - improperly formed filename.\r\n\a", ExitStatus::Refused},
        {"/nln", "Error - No filename was given.\r\n\a", ExitStatus::Refused},
        {"NOPE.TXT", noSuchFile, ExitStatus::Failed},
        {"\"\"", noSuchFile, ExitStatus::Failed},
        {"Q:T.TXT", noSuchFile, ExitStatus::Failed},
        {"Q:*.*", noSuchFile, ExitStatus::Failed},
    };
    for (const auto& c : cases) {
        RunRig rig;
        // T.TXT exists in every row, so an empty printout for a refused line comes from the
        // refusal and not from a missing file.
        rig.Add("T.TXT", "text\n");
        rig.Run(c.tail);
        EXPECT_EQ(Escaped(rig.Screen()), Escaped(std::string(kBanner) + c.message)) << c.tail;
        EXPECT_EQ(rig.Printed(), "") << c.tail;
        EXPECT_EQ(rig.machine.ProgramStatus(), c.status) << c.tail;
    }
}

// Every file found printed: 0; a read error in any file, even one the others follow: 1.
TEST(RunPrintUtility, TerminatesWithFailedWhenAnyFileEndedWithItsReadError)
{
    struct Case { const char* tail; int readFailAt; platform::ExitStatus status; };
    // Zero sets no fault. Record reads are counted across the whole run: A.TXT takes two, so the
    // third is the first of B.TXT.
    const Case cases[] = {
        {"*.TXT", 0, platform::ExitStatus::Done},
        {"A.TXT", 0, platform::ExitStatus::Done},
        {"A.TXT", 1, platform::ExitStatus::Failed},
        {"*.TXT", 1, platform::ExitStatus::Failed},  // the first file's first record
        {"*.TXT", 3, platform::ExitStatus::Failed},  // the second file's first record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tail << ", read " << c.readFailAt);
        RunRig rig;
        rig.Add("A.TXT", "a\n");
        rig.Add("B.TXT", "b\n");
        rig.machine.faults.readFailAtRecord = c.readFailAt;
        rig.Run(c.tail);
        EXPECT_EQ(rig.machine.ProgramStatus(), c.status);
        EXPECT_EQ(rig.Screen().find("Read error") != std::string::npos, c.readFailAt > 0) << Escaped(rig.Screen());
        EXPECT_FALSE(rig.machine.Ended());
    }
}

TEST(RunPrintUtility, AnnouncesEveryFileOfAWildcardNameAndNoneOfAPlainName)
{
    RunRig wild;
    wild.Add("B.TXT", "b\n");
    wild.Add("$A.DOC", "a\n");
    wild.Add("C.TXT", "c\n");
    wild.Run("/nf *.TXT");
    // $A.DOC does not match and is left out. With /nf no form feed follows the last line of the
    // printout.
    EXPECT_EQ(Escaped(wild.Screen()), Escaped(std::string(kBanner) + "B.TXT       \r\nC.TXT       \r\n"));
    EXPECT_EQ(Escaped(wild.Printed()),
              Escaped(testing_support::Header("B.TXT       ", 1, false) + "    1   b\r\n" +
                      testing_support::Header("C.TXT       ", 1) + "    1   c\r\n"));

    RunRig dollar;
    dollar.Add("$A.DOC", "a\n");
    // One match is enough for an announcement, because the typed name holds a wildcard.
    dollar.Run("$?.DOC");
    EXPECT_EQ(Escaped(dollar.Screen()), Escaped(std::string(kBanner) + "$A.DOC      \r\n"));

    RunRig plain;
    plain.Add("B.TXT", "b\n");
    // The name is typed in small letters but found and headed in capitals. Without /nf the
    // printout closes with a form feed.
    plain.Run("b.txt");
    EXPECT_EQ(Escaped(plain.Screen()), Escaped(std::string(kBanner)));
    EXPECT_EQ(Escaped(plain.Printed()),
              Escaped(testing_support::Header("B.TXT       ", 1, false) + "    1   b\r\n\f"));
}

}  // namespace
}  // namespace print_utility
