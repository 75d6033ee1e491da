// The ESC/P codes as the PDF printer draws them, seen through poppler's tools: a table of
// control sequences, each against what the page must show, read back from the words'
// boxes that pdftotext -bbox gives and from the pixels of pdftoppm.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/printer/pdf_printer.h"
#include "tests/platform_probe/host_test_support.h"
#include "tests/support/tool_output.h"

namespace {

using namespace std::string_literals;
using host_test::Escaped;
using host_test::ReadFile;
using host_test::TempDir;
using platform::host::PdfPrinter;
using platform::host::PdfSettings;
using platform::host::PrinterKind;
using testing_support::ToolOutput;

// Pica and a sixth of an inch as they are, unscaled: a place 7.2 points, a line 12.
const PdfSettings kPica{platform::host::kA4Paper, 10, 6};

void Render(const std::string& path, const std::string& bytes, PdfSettings settings = kPica)
{
    PdfPrinter printer(settings, nullptr, path);
    std::string_view what;
    int error = 0;
    ASSERT_TRUE(printer.Open(what, error)) << what << ": " << error;
    ASSERT_EQ(::write(printer.Store(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(printer.Render().error, 0);
}

struct Word {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

std::vector<Word> Words(const std::string& pdf)
{
    const std::string boxes = ToolOutput("pdftotext -bbox '" + pdf + "' -");
    std::vector<Word> words;
    for (size_t at = boxes.find("<word "); at != std::string::npos; at = boxes.find("<word ", at + 1)) {
        Word w;
        const auto number = [&](const char* name) { return std::stod(boxes.substr(boxes.find(name, at) + std::string(name).size())); };
        w.xMin = number("xMin=\"");
        w.yMin = number("yMin=\"");
        w.xMax = number("xMax=\"");
        w.yMax = number("yMax=\"");
        const size_t open = boxes.find('>', at) + 1;
        w.text = boxes.substr(open, boxes.find("</word>", open) - open);
        words.push_back(w);
    }
    return words;
}

// The grey levels of a part of the first page at `dpi`, as rows of bytes (0 black).
std::vector<std::string> Pixels(const std::string& pdf, int dpi, int x, int y, int width, int height)
{
    const std::string image = ToolOutput("pdftoppm -gray -r " + std::to_string(dpi) + " -x " + std::to_string(x) + " -y " +
                                         std::to_string(y) + " -W " + std::to_string(width) + " -H " + std::to_string(height) +
                                         " -f 1 -l 1 '" + pdf + "'");
    int w = 0, h = 0, depth = 0, used = 0;
    std::vector<std::string> rows;
    if (std::sscanf(image.c_str(), "P5 %d %d %d%n", &w, &h, &depth, &used) != 3)
        return rows;
    for (int row = 0; row < h; ++row)
        rows.push_back(image.substr(static_cast<size_t>(used + 1 + row * w), static_cast<size_t>(w)));
    return rows;
}

long Ink(const std::vector<std::string>& rows)
{
    long ink = 0;
    for (const std::string& row : rows)
        for (const char c : row)
            ink += 255 - static_cast<unsigned char>(c);
    return ink;
}

// The first line's ink at 144 dpi (the printable area starts at 72 pixels).
long LineInk(const std::string& pdf) { return Ink(Pixels(pdf, 144, 72, 72, 400, 24)); }

TEST(EscpPdf, TheWordsLieAtThePitchAndSpacingTheirCodesChose)
{
    TempDir dir;
    const std::string pdf = dir / "codes.pdf";
    struct Case {
        const char* what;
        std::string bytes;
        double cpi;       // of the second word
        double below;     // its top below the first word's, in points
        std::string text; // the second word as read
    };
    const Case cases[] = {
        {"pica", "First\r\nSecond", 10, 12, "Second"},
        {"elite", "First\r\n\x1bMSecond", 12, 12, "Second"},
        {"condensed", "First\r\n\x0fSecond", 17.14, 12, "Second"},
        {"condensed elite", "First\r\n\x1bM\x0fSecond", 20, 12, "Second"},
        {"double width", "First\r\n\x1bW1Second", 5, 12, "Second"},
        {"ESC 3 n: n/216 inch", "\x1b" "3\x28" "First\r\nSecond", 10, 40.0 / 216 * 72, "Second"},
        {"ESC A n: n/72 inch", "\x1b" "A\x05" "First\r\nSecond", 10, 5, "Second"},
        {"ESC 0: an eighth", "\x1b" "0First\r\nSecond", 10, 9, "Second"},
        {"ESC J n feeds n/216", "First\r\x1bJ\x6c" "Second", 10, 36, "Second"},
        {"bold reads as itself", "First\r\n\x1b" "ESecond\x1b" "F", 10, 12, "Second"},
        {"international set", "First\r\n\x1bR\x02[\\]", 10, 12, "ÄÖÜ"},
        // Both words from the italics table's upper half, slanted alike.
        {"italics table", "\x1bt0\xc6\xe9\xf2\xf3\xf4\r\n\xd3\xe5\xe3\xef\xee\xe4"s, 10, 12, "Second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + Escaped(c.bytes));
        Render(pdf, c.bytes);
        const auto words = Words(pdf);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0].text, "First");
        EXPECT_EQ(words[1].text, c.text);
        const double length = static_cast<double>(words[1].text == "ÄÖÜ" ? 3 : words[1].text.size());
        EXPECT_NEAR(length * 72 / (words[1].xMax - words[1].xMin), c.cpi, 0.02);
        EXPECT_NEAR(words[1].yMin - words[0].yMin, c.below, 0.01);
    }
}

TEST(EscpPdf, BoldDoubleStrikeAndUnderlineHoldMoreInkThanPlain)
{
    TempDir dir;
    const std::string plain = dir / "plain.pdf", styled = dir / "styled.pdf";
    Render(plain, "Printed words");
    const long plainInk = LineInk(plain);
    ASSERT_GT(plainInk, 0);
    const std::pair<const char*, std::string> cases[] = {
        {"ESC E", "\x1b" "EPrinted words"},
        {"ESC G", "\x1bGPrinted words"},
        {"ESC ! bold", "\x1b!\x08Printed words"},
        {"ESC - 1", "\x1b-\x01Printed words"s},
        {"overstrike by CR", "Printed words\rPrinted words"},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Render(styled, bytes);
        EXPECT_GT(LineInk(styled), plainInk + plainInk / 10) << LineInk(styled) << " " << plainInk;
        const auto words = Words(styled);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0].text + " " + words[1].text, "Printed words");
    }
    // The underline is a rule under the whole run, the space included: ink in the band
    // just below the baseline (9 to 11 points down the line) where plain text has none.
    Render(styled, "\x1b-\x01Printed words"s);
    EXPECT_EQ(Ink(Pixels(plain, 144, 72, 72 + 21, 180, 2)), 0);
    const auto band = Pixels(styled, 144, 72, 72 + 21, 180, 2);
    ASSERT_EQ(band.size(), 2u);
    EXPECT_EQ(band[0].find_first_of("\xff"s + "\xfe"s), std::string::npos);
}

// Proportional mode draws each glyph at the proportional face's advance: an "i" narrower
// than an "M", bold and italics at the same widths, double width twice them, and the line
// where a line at the pitch lies; ESC p 0 gives the pitch back.
TEST(EscpPdf, ProportionalGlyphsAdvanceByTheirOwnWidthsOnTheLinesOfThePitch)
{
    TempDir dir;
    const std::string pdf = dir / "proportional.pdf";
    const auto widthOf = [](const Word& w) { return w.xMax - w.xMin; };
    Render(pdf, "\x1bp1iiii MMMM\x1bp0 iiii\r\nMMMM"s);
    auto words = Words(pdf);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0].text + words[1].text + words[2].text + words[3].text, "iiiiMMMMiiiiMMMM");
    EXPECT_LT(widthOf(words[0]) * 2.5, widthOf(words[1]));
    EXPECT_LT(widthOf(words[0]), 4 * 7.2 / 2);
    EXPECT_NEAR(widthOf(words[2]), 4 * 7.2, 0.02);  // at the pitch again
    EXPECT_NEAR(widthOf(words[3]), 4 * 7.2, 0.02);
    // The words follow each other with less than a place between: the space is the
    // face's too.
    EXPECT_LT(words[1].xMin - words[0].xMax, 0.6 * 7.2);
    // On the same line as the pitch's words, one line above the next line's.
    EXPECT_NEAR(words[0].yMax, words[2].yMax, 0.5);
    EXPECT_NEAR(words[3].yMin - words[2].yMin, 12, 0.01);
    const double plain = widthOf(words[1]);
    const std::pair<const char*, std::string> cases[] = {
        {"the master select's bit", "\x1b!\x02MMMM"s},
        {"bold", "\x1bp1\x1b" "EMMMM"s},
        {"italics", "\x1bp1\x1b" "4MMMM"s},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Render(pdf, bytes);
        words = Words(pdf);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].text, "MMMM");
        EXPECT_NEAR(widthOf(words[0]), plain, 0.05 * plain);
    }
    Render(pdf, "\x1bp1\x1bW1MMMM"s);
    words = Words(pdf);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_NEAR(widthOf(words[0]), 2 * plain, 0.05 * plain);
}

// ESC w 1: twice as tall, as wide as before, on the same baseline; the line feed as before.
TEST(EscpPdf, DoubleHeightCharactersAreTwiceAsTallOnTheirBaseline)
{
    TempDir dir;
    const std::string pdf = dir / "tall.pdf";
    Render(pdf, "\x1bw1Tall\x1bw0 Low\r\n\x1bw1Next"s);
    const auto words = Words(pdf);
    ASSERT_EQ(words.size(), 3u);
    // The tall lines overlap, as on the printer: the words are found by their text.
    const auto word = [&](const std::string& text) {
        const auto found = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
        return found != words.end() ? *found : Word{};
    };
    const Word tall = word("Tall"), lower = word("Low"), next = word("Next");
    const double low = lower.yMax - lower.yMin;
    ASSERT_GT(low, 0);
    EXPECT_NEAR(tall.yMax - tall.yMin, 2 * low, 0.05 * low);
    EXPECT_NEAR(tall.xMax - tall.xMin, 4 * 7.2, 0.02);
    // The baseline stays: the tall word reaches down only by its larger descent.
    EXPECT_LT(tall.yMin, lower.yMin - 0.7 * low);
    EXPECT_NEAR(tall.yMax, lower.yMax, 0.3 * low);
    EXPECT_NEAR(next.yMin - tall.yMin, 12, 0.01);
}

TEST(EscpPdf, ABitImagesDotsLieWhereItsBytesPutThem)
{
    TempDir dir;
    const std::string pdf = dir / "image.pdf";
    // ESC K: 60 columns an inch, 72 dots an inch down; at 360 dpi a column is 6 pixels
    // and a dot 5, from the printable area's corner at 180 pixels.
    const std::string columns = "\x80\x01\xaa\x00\xff"s;
    Render(pdf, "\x1bK\x05\x00"s + columns);
    const auto pixels = Pixels(pdf, 360, 180, 180, 30, 40);
    ASSERT_EQ(pixels.size(), 40u);
    for (int column = 0; column < 5; ++column)
        for (int dot = 0; dot < 8; ++dot) {
            const bool on = (static_cast<uint8_t>(columns[static_cast<size_t>(column)]) >> (7 - dot) & 1) != 0;
            const auto grey = static_cast<unsigned char>(pixels[static_cast<size_t>(dot * 5 + 2)][static_cast<size_t>(column * 6 + 3)]);
            EXPECT_EQ(grey < 128, on) << "column " << column << " dot " << dot;
        }
    // A 24-pin image at 180 by 180 dots an inch: 2 pixels a column, 2 a dot.
    Render(pdf, "\x1b*\x27\x02\x00\x80\x00\x01\x00\x00\x00"s);
    const auto fine = Pixels(pdf, 360, 180, 180, 4, 48);
    ASSERT_EQ(fine.size(), 48u);
    EXPECT_LT(static_cast<unsigned char>(fine[0][0]), 128);
    EXPECT_GT(static_cast<unsigned char>(fine[4][0]), 128);
    EXPECT_LT(static_cast<unsigned char>(fine[46][1]), 128);
    EXPECT_GT(static_cast<unsigned char>(fine[0][2]), 128);
}

// A defined character is its dots, not a glyph: at 360 dpi its 11 columns of 1/120 inch
// are 3 pixels each and its 8 dots 5 pixels each, from the printable area's corner.
TEST(EscpPdf, ADefinedCharacterIsDrawnAsItsDotsWhenSelected)
{
    TempDir dir;
    const std::string pdf = dir / "defined.pdf";
    // "A": a bar down column 0 and a bar across dot 0 (the top pin).
    const std::string define = "\x1b&\x00" "AA\x8b\xff"s + std::string(10, '\x80');
    Render(pdf, define + "\x1b%\x01" "A");
    EXPECT_EQ(Words(pdf).size(), 0u);
    const auto pixels = Pixels(pdf, 360, 180, 180, 36, 45);
    ASSERT_EQ(pixels.size(), 45u);
    const auto dark = [&](int x, int y) { return static_cast<unsigned char>(pixels[static_cast<size_t>(y)][static_cast<size_t>(x)]) < 128; };
    for (int dot = 0; dot < 8; ++dot)
        EXPECT_TRUE(dark(1, dot * 5 + 2)) << "column 0, dot " << dot;
    for (int column = 0; column < 11; ++column)
        EXPECT_TRUE(dark(column * 3 + 1, 2)) << "column " << column << ", dot 0";
    EXPECT_FALSE(dark(10, 20));  // inside: no dot
    EXPECT_FALSE(dark(34, 2));   // the twelfth column is the space after it
    EXPECT_FALSE(dark(1, 42));   // below the 8 pins
    // Not selected, the printer's own glyph.
    Render(pdf, define + "A");
    const auto words = Words(pdf);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, "A");
}

TEST(EscpPdf, UnknownAndCutShortCodesDrawNothingAndPlainDrawsEveryByte)
{
    TempDir dir;
    const std::string alone = dir / "alone.pdf", other = dir / "other.pdf";
    Render(alone, "Text");
    const std::string expected = ReadFile(alone);
    const std::pair<const char*, std::string> cases[] = {
        {"unknown code", "Text\x1by"},
        {"known code without a mark", "Text\x1bU\x01"},
        {"cut-short parameter", "Text\x1b" "3"},
        {"cut-short bit image", "Text\x1bK\x10\x00\x01\x02\x03"s},
        {"cut-short 24-pin image", "Text\x1b*\x27\xff\x00\x01"s},
        {"cut-short tab list", "Text\x1b" "D\x01\x02"},
        {"user-defined characters", "Text\x1b&\x00" "AA"s + std::string(12, 'x')},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Render(other, bytes);
        EXPECT_TRUE(ReadFile(other) == expected);
    }
    // A printout of codes alone is one blank page.
    Render(other, "\x1b@\x1b" "E");
    const std::string info = ToolOutput("pdfinfo '" + other + "'");
    ASSERT_NE(info.find("\nPages:"), std::string::npos);
    EXPECT_EQ(std::stoi(info.substr(info.find("\nPages:") + 7)), 1);
    EXPECT_EQ(Words(other).size(), 0u);
    // Under ZDOS_PRINTER=plain the codes' bytes are glyphs, as before the interpreter.
    PdfSettings plain = kPica;
    plain.printer = PrinterKind::Plain;
    Render(other, "\x1b" "EText", plain);
    const auto words = Words(other);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, "EText");
}

// Text without codes or overstrike (which the two draw alike to the eye, by different
// means) lies and looks as the plain printer draws it, to the byte.
TEST(EscpPdf, TextWithoutCodesGivesTheSameDocumentAsThePlainPrinter)
{
    TempDir dir;
    std::string listing;
    for (int i = 1; i <= 150; ++i)
        listing += "  " + std::to_string(i) + "\tline \xB3\xC4 " + std::string(static_cast<size_t>(i % 90), 'x') + "\r\n" +
                   (i % 66 == 0 ? "\f" : "");
    const std::string texts[] = {
        listing,
        "\ta\tb\x7f\x82 back\b\b\r\n\r\nnext\r\n",
        std::string(130, 'W') + "\r\n" + std::string(70, '\n') + "end\f\f",
    };
    PdfSettings plain{platform::host::kA4Paper, 0, 0};
    plain.printer = PrinterKind::Plain;
    for (const std::string& text : texts) {
        SCOPED_TRACE(Escaped(text.substr(0, 40)));
        Render(dir / "escp.pdf", text, PdfSettings{platform::host::kA4Paper, 0, 0});
        Render(dir / "plain.pdf", text, plain);
        EXPECT_TRUE(ReadFile(dir / "escp.pdf") == ReadFile(dir / "plain.pdf"));
    }
}

TEST(EscpPdf, APrintoutWiderThanThePaperIsScaledAsPlainTextIsFitted)
{
    TempDir dir;
    const std::string pdf = dir / "wide.pdf";
    // 132 condensed places reach 7.7 inches, past A4's 7.27: the page is drawn at the
    // first of the fitted pitches at which it fits (pica as 12 a inch), never cut.
    const std::string line(132, 'W');
    Render(pdf, "\x0f" + line + "\r\n", PdfSettings{platform::host::kA4Paper, 0, 0});
    const auto words = Words(pdf);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, line);
    EXPECT_NEAR(132 * 72 / (words[0].xMax - words[0].xMin), 17.14 * 12 / 10, 0.05);
}

}  // namespace
