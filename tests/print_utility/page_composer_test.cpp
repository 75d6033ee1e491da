// Tests of page composition on the in-memory machine: pages and headers, line and page
// ranges, deferral of wrapped lines, form feeds between files, and read failures.
#include <gtest/gtest.h>

#include <string>

#include "tests/print_utility/escaped.h"
#include "tests/print_utility/run_rig.h"

namespace print_utility {
namespace {

using testing_support::Escaped;
using testing_support::Numbered;
using testing_support::RunRig;

// The name is padded to the 12 columns of its field. Headers begin with a form feed by default;
// the first one of a printout passes false.
std::string H(int page, bool formFeed = true) { return testing_support::Header("T.TXT       ", page, formFeed); }
std::string L(int line, std::string_view text) { return Numbered(line, text); }

TEST(PrintFile, ComposesPagesForEachMode)
{
    const std::string nine = "A\nB\nC\nD\nE\nF\nG\nH\nI\n";
    struct Case { const char* name; std::string contents; const char* tail; std::string printed; };
    const Case cases[] = {
        {"defaults", "A\n\tB\nC", "T.TXT", H(1, false) + L(1, "A") + L(2, "        B") + L(3, "C") + "\f"},
        {"numbers off", "A\n\tB\n", "/nln T.TXT", H(1, false) + "A\r\n        B\r\n\f"},
        {"empty file", "", "T.TXT", H(1, false) + "\f"},
        {"empty file, /nf", "", "/nf T.TXT", H(1, false)},
        {"pages of 5", nine, "/pf5 T.TXT",
         H(1, false) + L(1, "A") + L(2, "B") + L(3, "C") + H(2) + L(4, "D") + L(5, "E") + L(6, "F") +
             H(3) + L(7, "G") + L(8, "H") + L(9, "I") + H(4) + "\f"},
        {"text ends exactly at a page end", "A\nB\nC\n", "/pf5 T.TXT",
         H(1, false) + L(1, "A") + L(2, "B") + L(3, "C") + H(2) + "\f"},
        {"line range", nine, "/pf5 /rl4:5 T.TXT", H(1, false) + L(4, "D") + L(5, "E") + "\f"},
        {"line range to the end", "A\nB\nC\n", "/rl2 T.TXT", H(1, false) + L(2, "B") + L(3, "C") + "\f"},
        {"line range filled by lineTo", nine, "/pf4 /rl3:4 T.TXT",
         H(1, false) + L(3, "C") + L(4, "D") + H(2) + "\f"},
        {"file ends before the line range", "A\nB\n", "/rl5 T.TXT", "\f"},
        {"file ends before the line range, /nf", "A\nB\n", "/nf /rl5 T.TXT", ""},
        {"file of lineFrom - 1 lines", "A\nB\n", "/rl3 T.TXT", H(1, false) + "\f"},
        {"lineTo below lineFrom", nine, "/rl5:3 T.TXT", "\f"},
        {"line range with pages of 0", nine, "/pf0 /rl3:3 T.TXT", H(3, false) + L(3, "C") + H(4) + "\f"},
        {"page range", nine, "/pf4 /rp2:3 T.TXT", H(2, false) + L(3, "C") + L(4, "D") + H(3) + L(5, "E") +
                                                      L(6, "F") + "\f"},
        {"page range ends at pageTo", nine, "/pf5 /rp3:3 T.TXT", H(3, false) + L(7, "G") + L(8, "H") + L(9, "I") + "\f"},
        {"file ends before the page range", "A\n", "/rp2 T.TXT", "\f"},
        {"pageTo below pageFrom", nine, "/rp3:2 T.TXT", "\f"},
        {"pages of 2 hold one line each", "A\nB\n", "/pf2 T.TXT",
         H(1, false) + L(1, "A") + H(2) + L(2, "B") + H(3) + "\f"},
        {"negative page length", "A\nB\n", "/pf65535 T.TXT",
         H(1, false) + L(1, "A") + H(2) + L(2, "B") + H(3) + "\f"},
    };
    for (const auto& c : cases) {
        RunRig rig;
        rig.Add("T.TXT", c.contents);
        rig.Run(c.tail);
        EXPECT_EQ(Escaped(rig.Printed()), Escaped(c.printed)) << c.name;
    }
}

// Page 1 holds the header's two lines, A and B, so one of its 5 lines is left. The wrapped line
// needs two and moves to page 2, where 2 + 2 + 1 for D fills the page and brings header 3.
TEST(PrintFile, DefersAWrappedLineThatNeedsThePageEndAndCountsWrapsAsTwo)
{
    const std::string wide(90, 'w');  // behind the 8-column prefix it breaks after 88
    const std::string laidWide = "    3   " + wide.substr(0, 88) + "\r\n        " + wide.substr(88) + "\r\n";
    RunRig rig;
    rig.Add("T.TXT", "A\nB\n" + wide + "\nD\n");
    rig.Run("/pf5 T.TXT");
    EXPECT_EQ(Escaped(rig.Printed()),
              Escaped(H(1, false) + L(1, "A") + L(2, "B") + H(2) + laidWide + L(4, "D") + H(3) + "\f"));

    // Away from the page end the wrapped line is printed and counts two: it fills page 1.
    RunRig counted;
    counted.Add("T.TXT", "A\n" + std::string(90, 'w') + "\nD\nE\n");
    counted.Run("/pf5 T.TXT");
    const std::string laid2 = "    2   " + wide.substr(0, 88) + "\r\n        " + wide.substr(88) + "\r\n";
    // Here 2 + 1 + 2 = 5 fills page 1. D and E bring page 2 to 4, so no third header follows.
    EXPECT_EQ(Escaped(counted.Printed()),
              Escaped(H(1, false) + L(1, "A") + laid2 + H(2) + L(3, "D") + L(4, "E") + "\f"));
}

// Behind its header a page of 3 has one line left, which a wrapped line can't fit on this page or
// the next. Deferring it there would print headers without end, so it is printed although the page
// then counts 4.
TEST(PrintFile, KeepsAWrappedLineRightBehindItsHeaderSoThePrintoutEnds)
{
    const std::string wide(90, 'w');
    const std::string laid = wide.substr(0, 88) + "\r\n        " + wide.substr(88) + "\r\n";
    struct Case { const char* name; const char* tail; std::string printed; };
    const Case cases[] = {
        {"pages of 3, two-line header", "/pf3 T.TXT",
         H(1, false) + "    1   " + laid + H(2) + "    2   " + laid + H(3) + "\f"},
        {"pages of 3 under a line range", "/pf3 /rl2 T.TXT", H(1, false) + "    2   " + laid + H(2) + "\f"},
    };
    for (const auto& c : cases) {
        RunRig rig;
        rig.Add("T.TXT", wide + "\n" + wide + "\n");
        rig.Run(c.tail);
        EXPECT_EQ(Escaped(rig.Printed()), Escaped(c.printed)) << c.name;
    }
}

TEST(PrintFile, CountsAWrappedHeaderAsThreeLines)
{
    RunRig rig;
    rig.Add("T.TXT", "A\nB\nC\n");
    // At width 66 the header's last digit reaches the width, so the mark takes a line of its own.
    // That leaves 5 - 3 = 2 lines for text, and C goes to page 2.
    rig.Run("/pf5:66 T.TXT");
    const std::string header66 = "T.TXT                   03-14-86 09:30:58               Page     1\r\n\\c\r\n\r\n";
    const std::string header66p2 = "T.TXT                   03-14-86 09:30:58               Page     2\r\n\\c\r\n\r\n";
    EXPECT_EQ(Escaped(rig.Printed()),
              Escaped(header66 + L(1, "A") + L(2, "B") + "\f" + header66p2 + L(3, "C") + "\f"));
}

TEST(PrintFile, PartsFilesWithFormFeedsThatCarryOverBetweenFiles)
{
    // Pads the name to 12 columns, as the header's name field needs.
    auto header = [](std::string_view name, int page, bool ff) {
        return testing_support::Header(std::string(name) + std::string(12 - name.size(), ' '), page, ff);
    };
    struct Case { const char* name; const char* tail; std::string printed; };
    // Two form feeds can meet between files: the one that closes a file, which /nf leaves out, and
    // the one in front of the next file's first header. By default both are sent. When the range
    // starts at page 2 the header comes without its own, so one is left, and with /nf none: B's
    // header follows A's last line directly.
    const Case cases[] = {
        {"defaults give an empty sheet", "*.TXT",
         header("A.TXT", 1, false) + L(1, "a") + L(2, "b") + L(3, "c") + "\f" + header("B.TXT", 1, true) +
             L(1, "x") + L(2, "y") + L(3, "z") + "\f"},
        {"/nf gives one form feed", "/nf *.TXT",
         header("A.TXT", 1, false) + L(1, "a") + L(2, "b") + L(3, "c") + header("B.TXT", 1, true) +
             L(1, "x") + L(2, "y") + L(3, "z")},
        {"a second file under a line range starts with a form feed", "/rl2:2 *.TXT",
         header("A.TXT", 1, false) + L(2, "b") + "\f" + header("B.TXT", 1, true) + L(2, "y") + "\f"},
        {"a page range from page 2 leaves one form feed", "/pf4 /rp2 *.TXT",
         header("A.TXT", 2, false) + L(3, "c") + "\f" + header("B.TXT", 2, false) + L(3, "z") + "\f"},
        {"and none with /nf", "/nf /pf4 /rp2 *.TXT",
         header("A.TXT", 2, false) + L(3, "c") + header("B.TXT", 2, false) + L(3, "z")},
    };
    for (const auto& c : cases) {
        RunRig rig;
        rig.Add("A.TXT", "a\nb\nc\n");
        rig.Add("B.TXT", "x\ny\nz\n");
        rig.Run(c.tail);
        EXPECT_EQ(Escaped(rig.Printed()), Escaped(c.printed)) << c.name;
    }
}

TEST(PrintFile, ReportsAReadFailureAndGoesOnWithTheNextFile)
{
    RunRig rig;
    // 130 characters don't fit into one record of 128, so the read fails before the first line is
    // complete. A.TXT therefore prints its header and the closing form feed but no text.
    rig.Add("A.TXT", std::string(130, 'a') + "\nsecond\n");
    rig.Add("B.TXT", "b\n");
    rig.machine.faults.readFailAtRecord = 2;  // the second record of A.TXT
    rig.Run("?.TXT");
    // The message is followed by a bell, and the next name still appears: the failure ends the
    // file, not the run.
    EXPECT_EQ(Escaped(rig.Screen()),
              Escaped(std::string(testing_support::kBanner) +
                      "A.TXT       \r\nRead error on data -- file closed.\r\n\aB.TXT       \r\n"));
    EXPECT_EQ(Escaped(rig.Printed()),
              Escaped(testing_support::Header("A.TXT       ", 1, false) + "\f" +
                      testing_support::Header("B.TXT       ", 1, true) + L(1, "b") + "\f"));
}

}  // namespace
}  // namespace print_utility
