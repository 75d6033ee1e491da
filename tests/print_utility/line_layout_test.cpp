// Tests of the line fitter: tab stops, the break at the width with its mark or indent,
// signed widths, bytes that take no print position, and the bound of the laid-out text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_utility/line_layout.h"
#include "tests/print_utility/escaped.h"

namespace print_utility {
namespace {

using testing_support::Escaped;

struct Laid {
    std::string text;
    bool wrapped;
};

// Runs the fitter on one source line. The NUL that ends the input is added here, so an empty
// source becomes the lone NUL.
Laid Lay(const std::string& source, uint16_t width, Continuation continuation,
         size_t capacity = kLaidOutLineBound)
{
    std::vector<uint8_t> in(source.begin(), source.end());
    in.push_back(0);
    // Filled with a nonzero byte, so the NUL that ends the text below has to come from FitLine and
    // not from a fresh buffer.
    std::vector<uint8_t> out(capacity, 0xEE);
    const Fitted fitted = FitLine(in, out, width, continuation);
    std::string laid(reinterpret_cast<const char*>(out.data()));
    // The length reported is that of the NUL-terminated text.
    EXPECT_EQ(fitted.length, laid.size());
    return {laid, fitted.wrapped};
}

constexpr auto kMark = Continuation::ContinuationMark;
constexpr auto kIndent = Continuation::ContinuationIndent;
const std::string kPrefix = "    1\t";

TEST(FitLine, BreaksAtTheWidthBehindTheContinuation)
{
    // The width is passed unsigned but taken as signed: 0x8000 is -32768 and 0xFFFF is -1, so the
    // line breaks behind each character as at width 0. The literal with \x1b is split before cd
    // because c and d are hex digits and would be read into the escape.
    struct Case { const char* name; std::string source; uint16_t width; Continuation continuation;
                  std::string laid; bool wrapped; };
    const std::string a95(95, 'a'), a96(96, 'a'), t87(87, 't'), t88(88, 't');
    // The break comes as soon as the column reaches the width: behind the prefix, which its tab
    // fills up to column 8, 8 + 87 = 95 fits in 96 and 8 + 88 = 96 breaks. A tab whose stop
    // reaches the width is replaced by the break, so from 88 no blanks are written. The indent
    // takes 8 columns itself: at width 9 the j behind it breaks again, and at width 8 there would
    // be no room, so the mark is used.
    const Case cases[] = {
        {"95 characters fit", a95 + "\r\n", 96, kMark, a95 + "\r\n", false},
        {"96 characters break after the last", a96 + "\r\n", 96, kMark, a96 + "\r\n\\c\r\n", true},
        {"prefix and 87 fit", kPrefix + t87 + "\r\n", 96, kIndent, "    1   " + t87 + "\r\n", false},
        {"prefix and 88 break", kPrefix + t88 + "\r\n", 96, kIndent,
         "    1   " + t88 + "\r\n        \r\n", true},
        {"width 10", "abcdefghijkl", 10, kMark, "abcdefghij\r\n\\ckl", true},
        {"tab at 87 writes one blank", std::string(87, 'x') + "\tz", 96, kMark,
         std::string(87, 'x') + " z", false},
        {"tab at 88 breaks, mark", std::string(88, 'x') + "\tz", 96, kMark,
         std::string(88, 'x') + "\r\n\\cz", true},
        {"tab at 88 breaks, indent", std::string(88, 'x') + "\tz", 96, kIndent,
         std::string(88, 'x') + "\r\n        z", true},
        {"tab stops every eighth column", "a\tbc\td", 96, kMark, "a       bc      d", false},
        {"bytes from 80h take no position", std::string(100, '\xE9') + "\r\n", 96, kMark,
         std::string(100, '\xE9') + "\r\n", false},
        {"control bytes take no position", "ab\f\x1b" "cd", 4, kMark, "ab\f\x1b" "cd\r\n\\c", true},
        {"DEL takes a position", "abc\x7f", 4, kMark, "abc\x7f\r\n\\c", true},
        {"CR starts the columns afresh", "abcde\rabcde", 6, kMark, "abcde\rabcde", false},
        {"only a NUL", "", 96, kMark, "", false},
        {"width 0 breaks behind every character", "ab", 0, kMark, "a\r\n\\cb\r\n\\c", true},
        {"negative width breaks likewise", "ab", 0x8000, kMark, "a\r\n\\cb\r\n\\c", true},
        {"indent at width 8 is laid with the mark", "abcdefghij", 8, kIndent, "abcdefgh\r\n\\cij", true},
        {"indent at negative width is laid with the mark", "a", 0xFFFF, kIndent, "a\r\n\\c", true},
        {"indent at width 9", "abcdefghij", 9, kIndent, "abcdefghi\r\n        j\r\n        ", true},
    };
    for (const auto& c : cases) {
        const Laid got = Lay(c.source, c.width, c.continuation);
        EXPECT_EQ(Escaped(got.text), Escaped(c.laid)) << c.name;
        EXPECT_EQ(got.wrapped, c.wrapped) << c.name;
    }
}

TEST(FitLine, NeverWritesPastTheAreaAndEndsItWithNul)
{
    std::vector<uint8_t> in(300, '\t');
    in.push_back(0);
    std::vector<uint8_t> out(20, 0xEE);
    out.resize(24, 0xAB);  // guard bytes behind the area that is passed
    // The span ends at 20 although the vector goes on, so a write past the area would land in the
    // guard bytes and show.
    const Fitted fitted = FitLine(in, std::span<uint8_t>(out.data(), 20), 0, kMark);
    EXPECT_TRUE(fitted.wrapped);
    EXPECT_EQ(fitted.length, 19u);
    EXPECT_EQ(out[19], 0);
    for (size_t i = 20; i < 24; ++i)
        EXPECT_EQ(out[i], 0xAB);
}

// The output area is sized by kLaidOutLineBound: the worst lines must fit without a cut.
TEST(FitLine, LongestLinesFitTheComputedBound)
{
    const std::string tabs = "65535\t" + std::string(250, '\t') + "\r\n";
    const std::string chars = "65535\t" + std::string(250, 'w') + "\r\n";
    struct Case { const char* name; std::string source; uint16_t width; Continuation continuation; };
    // At width 9 the prefix and the indent both leave one column, so each w costs itself, CR LF
    // and 8 blanks, 11 bytes. A tab there costs 10, as the break replaces it.
    const Case cases[] = {
        {"tabs at width 0", tabs, 0, kMark},
        {"characters at width 0", chars, 0, kMark},
        {"tabs at width 9 with the indent", tabs, 9, kIndent},
        {"characters at width 9 with the indent", chars, 9, kIndent},
    };
    for (const auto& c : cases) {
        const Laid cut = Lay(c.source, c.width, c.continuation, kLaidOutLineBound);
        // Eight times the room shows the full layout. If the bound were too small, the first text
        // would end early and the two would differ.
        const Laid whole = Lay(c.source, c.width, c.continuation, 8 * kLaidOutLineBound);
        EXPECT_LT(whole.text.size(), kLaidOutLineBound) << c.name;
        EXPECT_EQ(cut.text, whole.text) << c.name;
        EXPECT_EQ(whole.text.substr(whole.text.size() - 2), "\r\n") << c.name;
    }
    // Characters at width 9 behind the indent are the worst case: 11 bytes each.
    EXPECT_EQ(Lay(chars, 9, kIndent, 8 * kLaidOutLineBound).text.size(), 8 + 11 * 250 + 2u);
}

// The numbered line's short way (places and blanks written at once) against the general
// fit with the indent: every width class, prefixes that are not plain number places,
// and output areas that cut the line, byte for byte.
TEST(FitNumberedLine, LaysOutWhatTheIndentFitDoes)
{
    const std::string text = "ab\tc" + std::string(120, 'w') + "\t\x01\xE9" + std::string(30, '\t') + "x\r\n";
    // The first four have the plain form, five places and a tab. The others depart from it: a tab
    // among the places, an 01h that takes no position (so the next tab writes 4 blanks, not 3), an
    // x in the tab's place, and a line that ends before the tab.
    const std::string sources[] = {
        "    1\t" + text, "65535\t" + text, "    1\t\r\n", "    1\t",
        "  1\t\t" + text,  // a tab among the places
        "\x01   1\t" + text, "    1x" + text, "    1",
    };
    for (const std::string& source : sources) {
        for (const uint16_t width : {0, 1, 5, 6, 8, 9, 10, 16, 17, 95, 96, 250, 0x7FFF, 0x8000, 0xFFFF}) {
            for (const size_t capacity : {1u, 8u, 9u, 10u, 40u, 2819u}) {
                std::vector<uint8_t> in(source.begin(), source.end());
                in.push_back(0);
                in.resize(in.size() + 16, 'p');  // bytes behind the NUL are never used
                std::vector<uint8_t> general(capacity, 0xEE);
                std::vector<uint8_t> numbered(capacity, 0xEE);
                const Fitted expected = FitLine(in, general, width, kIndent);
                const Fitted got = FitNumberedLine(in, numbered, width);
                // The whole areas are compared, not the texts up to the NUL, so the bytes left at
                // 0xEE behind it have to agree as well.
                EXPECT_EQ(Escaped(std::string(numbered.begin(), numbered.end())),
                          Escaped(std::string(general.begin(), general.end())))
                    << Escaped(source) << " width " << width << " capacity " << capacity;
                EXPECT_EQ(got.length, expected.length);
                EXPECT_EQ(got.wrapped, expected.wrapped);
            }
        }
    }
}

// The name's 12 columns are tabbed to 24, the stamp ends at 41 and is tabbed to 56, and the page
// number ends at 66. So its last digit reaches width 66 and breaks, while 67 has a column to
// spare. At 56 the second tab behind the stamp becomes the break, which leaves the 7 blanks from
// 41 to 48.
TEST(FitHeader, WrapsFromWidth66Down)
{
    const std::string header = "FOO.C       \t\t03-14-86 09:30:58\t\tPage     1\r\n\r\n";
    std::vector<uint8_t> in(header.begin(), header.end());
    in.push_back(0);
    struct Case { uint16_t width; std::string laid; bool wrapped; };
    const std::string line = "FOO.C                   03-14-86 09:30:58               Page     1";
    const Case cases[] = {
        {96, line + "\r\n\r\n", false},
        {67, line + "\r\n\r\n", false},
        {66, line + "\r\n\\c\r\n\r\n", true},
        {56, "FOO.C                   03-14-86 09:30:58       \r\n\\cPage     1\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(kLaidOutLineBound);
        EXPECT_EQ(FitHeader(in, out, c.width).wrapped, c.wrapped) << "width " << c.width;
        EXPECT_EQ(Escaped(testing_support::AsString(out.data())), Escaped(c.laid)) << "width " << c.width;
    }
}

}  // namespace
}  // namespace print_utility
