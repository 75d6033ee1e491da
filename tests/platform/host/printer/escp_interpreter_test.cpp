// The ESC/P interpreter alone, without cairo: a table of control sequences, each against
// the operations it must give (where each character lands, in what style, the bit-image
// columns and the sheets), and the bounds on what a sequence may claim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/printer/escp_interpreter.h"
#include "tests/support/escaped.h"

namespace {

using namespace std::string_literals;
using platform::host::EscpCharacter;
using platform::host::EscpColumns;
using platform::host::EscpInterpreter;
using platform::host::EscpSetup;

// Each operation as a short line: "A@x,y/w" for a character (glyph A, its style bits
// after a colon when any, "+" when struck again), "K@x,y/step*dots:hex" for columns,
// "|" for a sheet that ends within a page and "#" for a page's end.
class Trace final : public platform::host::EscpSink {
public:
    void Character(const EscpCharacter& c) override
    {
        std::string glyph = c.glyph < 0x100 ? std::string(1, static_cast<char>(c.glyph))
                                            : std::string(platform::host::EscpNationalGlyph(c.glyph));
        text += glyph + "@" + std::to_string(c.x) + "," + std::to_string(c.y) + "/" + std::to_string(c.width);
        if (c.style != 0)
            text += std::string(":") + std::to_string(c.style);
        text += c.again ? "+ " : " ";
    }
    void Columns(const EscpColumns& c) override
    {
        text += std::string("K@") + std::to_string(c.x) + "," + std::to_string(c.y) + "/" + std::to_string(c.step) + "*" +
                std::to_string(c.dots) + ":";
        for (const uint8_t b : c.bytes) {
            static const char* hex = "0123456789ABCDEF";
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        text += " ";
        columns += c.Columns();
        largest = std::max(largest, c.bytes.size());
    }
    void EndSheet(bool pageEnds) override { text += pageEnds ? "# " : "| "; }

    std::string text;
    int64_t columns = 0;
    size_t largest = 0;
};

std::string Interpret(const std::string& bytes, EscpSetup setup = {})
{
    Trace trace;
    EscpInterpreter interpreter(trace, setup);
    interpreter.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    interpreter.End();
    return trace.text;
}

struct Case {
    const char* what;
    std::string bytes;
    std::string trace;
};

// Places: 720 a inch across (pica 72, elite 60, condensed 42), 1080 down (a line 180).
TEST(EscpInterpreter, EachCodeActsAsThePrinterDid)
{
    const Case cases[] = {
        {"plain text", "ab", "a@0,0/72 b@72,0/72 # "},
        {"bold and back", "\x1b" "Ea\x1b" "Fb", "a@0,0/72:1 b@72,0/72 # "},
        {"double-strike", "\x1bGa\x1bHb", "a@0,0/72:2 b@72,0/72 # "},
        {"italic", "\x1b" "4a\x1b" "5b", "a@0,0/72:4 b@72,0/72 # "},
        {"underline marks the spaces", "\x1b-\x01" "a b\x1b-0 c", "a@0,0/72:8  @72,0/72:8 b@144,0/72:8 c@288,0/72 # "},
        {"super- and subscript", "\x1bS0a\x1bS\x01" "b\x1bTc", "a@0,0/72:16 b@72,0/72:32 c@144,0/72 # "},
        {"elite and pica", "\x1bMab\x1bPc", "a@0,0/60 b@60,0/60 c@120,0/72 # "},
        {"condensed until DC2", "\x0f" "ab\x12" "c", "a@0,0/42 b@42,0/42 c@84,0/72 # "},
        {"ESC SI is condensed", "\x1b\x0f" "a", "a@0,0/42 # "},
        {"elite condensed is 20 a inch", "\x1bM\x0f" "a", "a@0,0/36 # "},
        {"ESC g is 15 a inch", "\x1bga", "a@0,0/48 # "},
        {"double width", "\x1bW\x01" "a\x1bW0b", "a@0,0/144 b@144,0/72 # "},
        {"SO for one line", "\x0e" "a\r\nb", "a@0,0/144 b@0,180/72 # "},
        {"DC4 ends SO", "\x1b\x0e" "a\x14" "b", "a@0,0/144 b@144,0/72 # "},
        {"master select", "\x1b!\xff" "a\x1b!\x00" "b"s, "a@0,0/72:15 b@72,0/72 # "},
        {"master select elite condensed wide", "\x1b!\x25" "a", "a@0,0/72 # "},
        {"reset", "\x1b" "E\x0f\x1b" "3\x10\x1b@a\na", "a@0,0/72 a@72,180/72 # "},
        {"ESC 0 an eighth", "\x1b" "0a\na", "a@0,0/72 a@72,135/72 # "},
        {"ESC 1 seven seventy-seconds", "\x1b" "1\na", "a@0,105/72 # "},
        {"ESC 2 a sixth", "\x1b" "0\x1b" "2\na", "a@0,180/72 # "},
        {"ESC 3 n in 216ths", "\x1b" "3\x12\na\na", "a@0,90/72 a@72,180/72 # "},
        {"ESC A n in 72nds", "\x1b" "A\x06\na", "a@0,90/72 # "},
        {"ESC J feeds at once", "a\x1bJ\x24" "b", "a@0,0/72 b@72,180/72 # "},
        {"CR, LF, BS, HT as the plain head", "ab\rc\nd\be\tf", "a@0,0/72 b@72,0/72 c@0,0/72 d@72,180/72 e@72,180/72 f@576,180/72 # "},
        {"BS stops at the margin", "\ba", "a@0,0/72 # "},
        {"tab stops set", "\x1b" "D\x03\x05\x00\ta\tb\tc"s, "a@216,0/72 b@360,0/72 c@432,0/72 # "},
        {"tab stops cleared", "\x1b" "D\x00\ta"s, "a@0,0/72 # "},
        {"left margin", "\x1bl\x02" "a\rb", "a@0,0/72 b@144,0/72 # "},
        {"right margin wraps", "\x1bQ\x02" "abc", "a@0,0/72 b@72,0/72 c@0,180/72 # "},
        {"vertical tabs", "\x1b" "B\x02\x05\x00\x0b" "a\x0b" "b"s, "a@0,360/72 b@72,900/72 # "},
        {"VT without tabs is LF", "\x0b" "a", "a@0,180/72 # "},
        {"absolute position in 60ths", "\x1b$\x0a\x00" "a"s, "a@120,0/72 # "},
        {"relative position in 120ths", "ab\x1b\\\xfa\xff" "c", "a@0,0/72 b@72,0/72 c@108,0/72 # "},
        {"inter-character space", "\x1b \x02" "ab", "a@0,0/84 b@84,0/84 # "},
        {"form feed", "a\fb", "a@0,0/72 # b@0,0/72 # "},
        {"italics table", "\x1bt\x00\xe1\x8a" "b"s, "a@0,0/72:4 b@72,180/72 # "},
        {"graphics table", "\x1bt\x00\x1bt\x01\xc9"s, "\xc9@0,0/72 # "},
        {"international set", "\x1bR\x02[@\x1bR\x00["s, "Ä@0,0/72 §@72,0/72 [@144,0/72 # "},
        {"overstrike bolds once", "a\ra\ra", "a@0,0/72 a@0,0/72+ # "},
        {"overstrike of another glyph", "a\b_", "a@0,0/72 _@0,0/72 # "},
        {"unknown codes take only themselves", "\x1by" "b\x1b\x7f" "a", "b@0,0/72 a@72,0/72 # "},
        {"known codes that leave no mark", "\x1bx\x01\x1bk\x02\x1bU\x01\x1bp\x01" "a", "a@0,0/72 # "},
        {"user-defined characters are taken", "\x1b&\x00" "AA"s + std::string(12, 'Z') + "a", "a@0,0/72 # "},
        {"a cut-short code draws nothing", "a\x1b" "3", "a@0,0/72 # "},
        {"a cut-short tab list", "a\x1b" "D\x05\x06", "a@0,0/72 # "},
        {"8-pin image", "\x1bK\x02\x00\x80\x01" "a"s, "K@0,0/12*8:8001 a@24,0/72 # "},
        {"ESC L Y Z densities", "\x1bL\x01\x00\xff\x1bY\x01\x00\xff\x1bZ\x01\x00\xff"s,
         "K@0,0/6*8:FF K@6,0/6*8:FF K@12,0/3*8:FF # "},
        {"ESC * 8-pin densities", "\x1b*\x04\x01\x00\x01\x1b*\x05\x01\x00\x01\x1b*\x06\x01\x00\x01\x1b*\x07\x01\x00\x01"s,
         "K@0,0/9*8:01 K@9,0/10*8:01 K@19,0/8*8:01 K@27,0/5*8:01 # "},
        {"ESC * 24-pin densities", "\x1b*\x20\x01\x00\x80\x00\x01\x1b*\x21\x01\x00\x01\x02\x03\x1b*\x26\x01\x00\x00\x00\x01"
                                   "\x1b*\x27\x01\x00\x00\x00\x01\x1b*\x28\x01\x00\x00\x00\x01"s,
         "K@0,0/12*24:800001 K@12,0/6*24:010203 K@18,0/8*24:000001 K@26,0/4*24:000001 K@30,0/2*24:000001 # "},
        {"ESC ^ nine dots", "\x1b^\x00\x01\x00\xff\x80"s, "K@0,0/12*9:FF80 # "},
        {"ESC ? reassigns ESC K", "\x1b?K\x03\x1bK\x01\x00\x01"s, "K@0,0/3*8:01 # "},
        {"a density the printers lacked takes its bytes", "\x1b*\x09\x02\x00" "ab" "c"s, "c@0,0/72 # "},
        {"an image of no columns", "\x1bK\x00\x00" "a"s, "a@0,0/72 # "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + testing_support::Escaped(c.bytes));
        EXPECT_EQ(Interpret(c.bytes), c.trace);
    }
}

TEST(EscpInterpreter, PagesRunOnPastTheSheetOrTheFormLengthAndSkipThePerforation)
{
    const Case cases[] = {
        // A sheet of 3 lines: the fourth line starts the next sheet of the same page.
        {"past the sheet", "a\nb\nc\nd", "a@0,0/72 b@72,180/72 c@144,360/72 | d@216,0/72 # "},
        // Feeds run on over sheets as lines would, but make no sheet before ink lands.
        {"feeds then ink", "\n\n\n\n\n\n\n\na", "| | a@0,360/72 # "},
        {"feeds alone", "\n\n\n\n\n\n\n\f", "# "},
        {"form length in lines", "\x1b" "C\x02" "a\nb\nc", "a@0,0/72 b@72,180/72 | c@144,0/72 # "},
        {"skip over perforation", "\x1bN\x01" "a\nb\nc", "a@0,0/72 b@72,180/72 | c@144,0/72 # "},
        {"skip cancelled", "\x1bN\x01\x1bO" "a\nb\nc", "a@0,0/72 b@72,180/72 c@144,360/72 # "},
        {"form feed ends a page", "a\f\f", "a@0,0/72 # # "},
        {"a mode set after the last form feed starts no page", "a\f\x1b@\x12\x1b" "E", "a@0,0/72 # "},
        {"a feed after it does", "a\f\r\n", "a@0,0/72 # # "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + testing_support::Escaped(c.bytes));
        EXPECT_EQ(Interpret(c.bytes, {3 * platform::host::kEscpLine, -1}), c.trace);
    }
    // ESC C 0 n: n inches, here longer than the lines of the sheet above.
    EXPECT_EQ(Interpret("\x1b" "C\x00\x01" "\x1b" "A\x24" "a\na\na"s), "a@0,0/72 a@72,540/72 | a@144,0/72 # ");
}

TEST(EscpInterpreter, ABitImageIsDrawnAsItComesInBoundedRunsOrDroppedWhenItRunsPastTheEnd)
{
    // 5,000 columns claimed and given: drawn in runs of a bounded size, every column once.
    const std::string header = "\x1b*\x27\x88\x13"s;  // 24 dots, 0x1388 = 5000 columns
    const std::string data(15000, '\x55');
    Trace trace;
    EscpInterpreter interpreter(trace, {});
    interpreter.Feed({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
    for (size_t at = 0; at < data.size(); at += 7)
        interpreter.Feed({reinterpret_cast<const uint8_t*>(data.data()) + at, std::min<size_t>(7, data.size() - at)});
    interpreter.End();
    EXPECT_EQ(trace.columns, 5000);
    EXPECT_LE(trace.largest, 3u * 4096);

    // The printout's length known, an image whose bytes run past it draws nothing (and
    // starts no page); one that fits in it is drawn.
    const std::string cut = "\x1bK\xff\xff\x01\x02\x03"s;
    EXPECT_EQ(Interpret(cut, {0, static_cast<int64_t>(cut.size())}), "");
    const std::string whole = "\x1bK\x02\x00\x01\x02"s;
    EXPECT_EQ(Interpret(whole, {0, static_cast<int64_t>(whole.size())}), "K@0,0/12*8:0102 # ");
    // Of unknown length, the whole columns that came are drawn.
    EXPECT_EQ(Interpret("\x1b*\x20\x05\x00\x01\x02\x03\x04"s), "K@0,0/12*24:010203 # ");
}

TEST(EscpInterpreter, TheMeasureCountsPicaPlacesAndSixthsOfAnInch)
{
    platform::host::EscpMeasure measure;
    EscpInterpreter interpreter(measure, {});
    const std::string bytes = "abc\r\n\x0f" + std::string(10, 'x') + "\r\n\n\fone\x1bK\x0a\x00"s + std::string(10, '\x01');
    interpreter.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    interpreter.End();
    // Ten condensed places reach 420/720 inch: 6 pica places; the first page's ink ends
    // in its second line.
    EXPECT_EQ(measure.Widest(), 6);
    EXPECT_EQ(measure.Longest(), 2);
    EXPECT_EQ(measure.Pages(), 2);
}

}  // namespace
