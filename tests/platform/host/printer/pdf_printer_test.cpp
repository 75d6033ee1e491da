// The PDF printer seen through poppler's tools: known bytes rendered and read back as
// text, page counts, the pitch fitted to the widest line, overstrike in the pixels, the
// same file for the same bytes, and the host printer around it (nothing written for a
// run that prints nothing, a document that survives SIGTERM, the settings it reports).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/names/code_page.h"
#include "platform/host/run/host_run.h"
#include "platform/host/printer/host_printer.h"
#include "platform/host/printer/pdf_printer.h"
#include "platform/host/printer/progress_line.h"
#include "tests/platform/host/console/pty_run.h"
#include "tests/platform_probe/host_test_support.h"
#include "tests/support/tool_output.h"

namespace {

using namespace std::string_literals;
using host_test::Escaped;
using host_test::ReadFile;
using host_test::RunProbe;
using host_test::TempDir;
using host_test::WriteFile;
using platform::host::PdfPrinter;
using platform::host::PdfSettings;

using testing_support::ToolOutput;

// Renders `bytes` as `path` the way the host printer does: through the store.
platform::host::PdfOutcome Render(const std::string& path, const std::string& bytes, const PdfSettings& settings = {},
                                  const platform::host::CodePage* page = nullptr)
{
    PdfPrinter printer(settings, page, path);
    std::string_view what;
    int error = 0;
    EXPECT_TRUE(printer.Open(what, error)) << what << ": " << error;
    EXPECT_EQ(::write(printer.Store(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return printer.Render();
}

int Pages(const std::string& pdf)
{
    const std::string info = ToolOutput("pdfinfo '" + pdf + "'");
    const size_t at = info.find("\nPages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 7));
}

// The text of the pages as pdftotext lays it out at the document's pitch, from the left
// margin on (half an inch, 36 points), so that every place comes out where it was printed.
std::string Text(const std::string& pdf, double cpi = 10, const std::string& pages = "")
{
    return ToolOutput("pdftotext -layout -fixed " + std::to_string(72 / cpi) + " -x 36 -y 0 -W 1000 -H 1000 " + pages + " '" +
                pdf + "' -");
}

TEST(PdfPrinter, KnownBytesReadBackAsTheirTextAndGlyphs)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    // LF goes down a line at the same place, CR back to the start of the line, TAB to
    // the next multiple of 8, BS one place back; other control bytes print nothing.
    const std::string bytes =
        "Listing\r\n"
        "\tTAB\r\n"
        "ab\ncd\r\n"
        "abc\r    def\r\n"
        "a\tb\b\bc\r\n"
        "\bx\x01\x1b\x00|\x7F\r\n"s
        "\xC9\xCD\xCD\xBB \x82t\x82 \xE0\xE1\xE3 \x9B\r\n";
    ASSERT_EQ(Render(pdf, bytes).error, 0);
    EXPECT_EQ(Text(pdf), "Listing\n        TAB\nab\n  cd\nabc def\na      cb\nx|⌂\n╔══╗ été αßπ ¢\n\f");

    // The machine's code page gives the glyphs: 9Bh is ø in 850.
    platform::host::CodePage page850;
    ASSERT_TRUE(page850.Load(850));
    ASSERT_EQ(Render(pdf, "\x9B\x82\r\n", {}, &page850).error, 0);
    EXPECT_EQ(Text(pdf), "øé\n\f");

    // A line past the right edge is cut there, never wrapped: A4 holds 72 places at 10
    // characters per inch, and the next line starts at the left edge on the next line.
    const std::string wide(100, 'W');
    ASSERT_EQ(Render(pdf, wide + "\r\nnext\r\n", PdfSettings{platform::host::kA4Paper, 10, 6}).error, 0);
    EXPECT_EQ(Text(pdf), std::string(72, 'W') + "\nnext\n\f");
}

TEST(PdfPrinter, FormFeedsEndPagesAndALongPageGoesOnOntoANewSheet)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    const std::pair<std::string, int> cases[] = {
        {"one", 1},
        {"\f", 1},
        {"one\ftwo", 2},
        {"one\f", 1},
        {"one\f\f", 2},
        {"one\f\ftwo", 3},
        {"one\ftwo\fthree\f", 3},
        {"\f\f\f", 3},
        {"one\f\r\n", 2},
    };
    for (const auto& [bytes, pages] : cases) {
        SCOPED_TRACE(Escaped(bytes));
        ASSERT_EQ(Render(pdf, bytes).error, 0);
        EXPECT_EQ(Pages(pdf), pages);
    }
    // At 6 lines per inch an A4 sheet holds 64 lines: line 65 starts the next sheet.
    std::string lines;
    for (int i = 1; i <= 65; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    const auto outcome = Render(pdf, lines + "\fnext", PdfSettings{platform::host::kA4Paper, 0, 6});
    EXPECT_EQ(outcome.sheets, 3);
    EXPECT_EQ(Pages(pdf), 3);
    EXPECT_EQ(Text(pdf, 10, "-f 2 -l 2"), "line 65\n\f");
}

// The pitch in characters per inch of the first word, from its box in points.
double CharactersPerInch(const std::string& pdf, size_t length)
{
    const std::string boxes = ToolOutput("pdftotext -bbox '" + pdf + "' -");
    const size_t word = boxes.find("<word ");
    const auto number = [&](const char* name) {
        const size_t at = boxes.find(name, word);
        return at == std::string::npos ? 0.0 : std::stod(boxes.substr(at + std::string(name).size()));
    };
    return static_cast<double>(length) * 72 / (number("xMax=\"") - number("xMin=\""));
}

TEST(PdfPrinter, ThePitchIsTheLargestThatFitsTheWidestLine)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    struct Case { platform::host::Paper paper; int width; double cpi; };
    // A4 leaves 7.27 inches between the margins, letter 7.5: 132 places fit neither at
    // 17.1 characters per inch, so the pitch just fits them.
    const Case cases[] = {
        {platform::host::kA4Paper, 80, 12},     {platform::host::kA4Paper, 96, 15},
        {platform::host::kA4Paper, 132, 18.16}, {platform::host::kLetterPaper, 80, 12},
        {platform::host::kLetterPaper, 87, 12}, {platform::host::kLetterPaper, 132, 17.6},
        {platform::host::kA4Paper, 72, 10},     {platform::host::kA4Paper, 120, 17.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The widest line is the longest run of ink; a short word opens the printout.
        const std::string wide(static_cast<size_t>(c.width), 'W');
        ASSERT_EQ(Render(pdf, "Hi\r\n" + wide + "\r\n", PdfSettings{c.paper, 0, 0}).error, 0);
        EXPECT_NEAR(CharactersPerInch(pdf, 2), c.cpi, 0.02);
        EXPECT_EQ(Text(pdf, c.cpi), "Hi\n" + wide + "\n\f");
    }
}

TEST(PdfPrinter, ChoosePitchFitsTheLongestPageAndKeepsASetPitch)
{
    using platform::host::ChoosePitch;
    using platform::host::kA4Paper;
    using platform::host::kLetterPaper;
    struct Case { PdfSettings settings; int64_t widest, longest; double cpi, lpi; int columns, rows; };
    const Case cases[] = {
        {{kA4Paper, 0, 0}, 96, 60, 15, 6, 109, 64},
        {{kA4Paper, 0, 0}, 96, 64, 15, 6, 109, 64},
        {{kA4Paper, 0, 0}, 96, 65, 15, 8, 109, 85},
        {{kLetterPaper, 0, 0}, 96, 66, 15, 8, 112, 80},
        {{kLetterPaper, 0, 0}, 0, 100, 10, 10, 75, 100},
        {{kA4Paper, 0, 0}, 1000, 10000, 40, 24, 290, 256},
        {{kA4Paper, 10, 5}, 200, 200, 10, 5, 72, 53},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.widest) + " x " + std::to_string(c.longest));
        const auto pitch = ChoosePitch(c.settings, c.widest, c.longest);
        EXPECT_DOUBLE_EQ(pitch.cpi, c.cpi);
        EXPECT_NEAR(pitch.lpi, c.lpi, 1e-9);
        EXPECT_EQ(pitch.columns, c.columns);
        EXPECT_EQ(pitch.rows, c.rows);
    }
}

// The dark pixels of the first character place of a 10 cpi, 6 lpi document at 144 dpi.
std::set<std::pair<int, int>> Ink(const std::string& pdf)
{
    const std::string image = ToolOutput("pdftoppm -gray -r 144 -x 66 -y 60 -W 20 -H 40 '" + pdf + "'");
    std::set<std::pair<int, int>> ink;
    int width = 0, height = 0, depth = 0, used = 0;
    if (std::sscanf(image.c_str(), "P5 %d %d %d%n", &width, &height, &depth, &used) != 3)
        return ink;
    const size_t start = static_cast<size_t>(used) + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (static_cast<unsigned char>(image[start + static_cast<size_t>(y * width + x)]) < 128)
                ink.insert({x, y});
    return ink;
}

TEST(PdfPrinter, AnOverstruckPlaceShowsBothCharacters)
{
    TempDir dir;
    const PdfSettings tenPitch{platform::host::kA4Paper, 10, 6};
    const std::string dash = dir / "dash.pdf", bar = dir / "bar.pdf", both = dir / "both.pdf";
    ASSERT_EQ(Render(dash, "-", tenPitch).error, 0);
    ASSERT_EQ(Render(bar, "|", tenPitch).error, 0);
    ASSERT_EQ(Render(both, "-\b|", tenPitch).error, 0);
    const auto dashInk = Ink(dash), barInk = Ink(bar), bothInk = Ink(both);
    ASSERT_FALSE(dashInk.empty());
    ASSERT_FALSE(barInk.empty());
    size_t dashOnly = 0, barOnly = 0, missing = 0;
    for (const auto& p : dashInk) {
        dashOnly += barInk.count(p) == 0;
        missing += bothInk.count(p) == 0;
    }
    for (const auto& p : barInk) {
        barOnly += dashInk.count(p) == 0;
        missing += bothInk.count(p) == 0;
    }
    EXPECT_GT(dashOnly, 4u);
    EXPECT_GT(barOnly, 4u);
    EXPECT_EQ(missing, 0u);
    // Struck at separate places, the two leave the place of the second one bare here.
    ASSERT_EQ(Render(both, "-|", tenPitch).error, 0);
    EXPECT_EQ(Ink(both), dashInk);
}

// The ink of a band of the page at 144 dpi, in levels of grey summed: `top` and `height`
// in pixels, from the left margin on.
long InkOfBand(const std::string& pdf, int top, int height, int width)
{
    const std::string image = ToolOutput("pdftoppm -gray -r 144 -x 72 -y " + std::to_string(top) + " -W " +
                                         std::to_string(width) + " -H " + std::to_string(height) + " '" + pdf + "'");
    int w = 0, h = 0, depth = 0, used = 0;
    if (std::sscanf(image.c_str(), "P5 %d %d %d%n", &w, &h, &depth, &used) != 3)
        return -1;
    long ink = 0;
    for (size_t i = static_cast<size_t>(used) + 1; i < image.size(); ++i)
        ink += 255 - static_cast<unsigned char>(image[i]);
    return ink;
}

TEST(PdfPrinter, ACharacterStruckTwiceIsDrawnBold)
{
    TempDir dir;
    const std::string pdf = dir / "bold.pdf";
    // The first line struck twice by CR, the second by BS after each character, the
    // third once; at 10 characters and 6 lines per inch a line is 24 pixels high.
    ASSERT_EQ(Render(pdf, "Bold line\rBold line\r\nB\bBo\bol\bld\bd l\bli\bin\bne\be\r\nBold line\r\n",
                     PdfSettings{platform::host::kA4Paper, 10, 6})
                  .error,
              0);
    const long doubled = InkOfBand(pdf, 72, 24, 140), backspaced = InkOfBand(pdf, 96, 24, 140),
               plain = InkOfBand(pdf, 120, 24, 140);
    ASSERT_GT(plain, 0);
    EXPECT_GT(doubled, plain + plain / 5) << doubled << " " << plain;
    EXPECT_GT(backspaced, plain + plain / 5) << backspaced << " " << plain;
    EXPECT_NEAR(doubled, backspaced, plain / 50);
    // The text reads as it was printed, each character once.
    EXPECT_EQ(Text(pdf), "Bold line\nBold line\nBold line\n\f");
}

TEST(PdfPrinter, TheSameBytesGiveTheSameFile)
{
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += "line " + std::to_string(i) + " \xB3\xC4\xDB\r\n" + (i % 70 == 69 ? "\f" : "");
    ASSERT_EQ(Render(dir / "a.pdf", bytes).error, 0);
    ASSERT_EQ(Render(dir / "b.pdf", bytes).error, 0);
    const std::string a = ReadFile(dir / "a.pdf");
    EXPECT_GT(a.size(), 1000u);
    EXPECT_EQ(a, ReadFile(dir / "b.pdf"));
    // pdfinfo shows the date in its own zone and locale: UTC and C, so the fixed date reads
    // the same wherever the test runs.
    EXPECT_NE(ToolOutput("TZ=UTC LC_ALL=C pdfinfo '" + dir / "a.pdf" + "'").find("CreationDate:    Tue Jan  1 00:00:00 1980"),
              std::string::npos);
}

// A document of kProgressPages pages (a page of one line each, so that the test is
// quick) shows its progress on a terminal: one line, rewritten in place as the parts of
// the printout are drawn, then blanks over it and the cursor back at its start. One page
// fewer, or standard error a pipe: nothing.
TEST(PdfPrinter, ALongDocumentShowsItsProgressOnATerminalAndErasesIt)
{
    TempDir dir;
    const std::string pdf = dir / "long.pdf";
    const std::string total = std::to_string(platform::host::kProgressPages);
    {
        pty_test::PtyRun run({PROBE_BINARY, "print-long"}, {"ZDOS_PRN=" + pdf});
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), 0);
        const std::string first = "\rdrawing the PDF document: page 0 of " + total;
        EXPECT_EQ(run.seen.rfind(first, 0), 0u) << Escaped(run.seen.substr(0, 200));
        // The last line shown is of a later page; then as many blanks as it took.
        const size_t last = run.seen.rfind("\rdrawing");
        ASSERT_GT(last, 0u) << Escaped(run.seen);
        const size_t end = run.seen.find('\r', last + 1);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(run.seen.substr(end), "\r" + std::string(end - last - 1, ' ') + "\r")
            << Escaped(run.seen.substr(last));
        EXPECT_NE(ToolOutput("pdfinfo '" + pdf + "'").find("Pages:           " + total + "\n"), std::string::npos);
    }
    {
        pty_test::PtyRun run({PROBE_BINARY, "print-short"}, {"ZDOS_PRN=" + pdf});
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.seen, "");
    }
    const auto piped = RunProbe({"print-long"}, {"ZDOS_PRN=" + pdf});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

TEST(PdfPrinter, ARunThatPrintsNothingWritesNothingAndOneThatPrintsReplacesTheFile)
{
    TempDir dir;
    const std::string pdf = dir / "Listing.PDF";
    WriteFile(pdf, "old");
    const int errors = ::open("/dev/null", O_WRONLY);
    {
        platform::host::HostRun events("test", errors);
        platform::host::HostPrinter printer(events, pdf);
        printer.Finish();
    }
    EXPECT_EQ(ReadFile(pdf), "old");
    {
        platform::host::HostRun events("test", errors);
        platform::host::HostPrinter printer(events, pdf);
        printer.WriteChars(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("new\r\n"), 5));
        printer.Finish();
    }
    ::close(errors);
    EXPECT_EQ(Text(pdf), "new\n\f");
    // Nothing else is left in the directory: the store and the drawing had no names.
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path + "'"), "Listing.PDF\n");
    EXPECT_EQ(RunProbe({"tail"}, {"ZDOS_PRN=" + (dir / "none.pdf")}).status, 0);
    EXPECT_EQ(::access((dir / "none.pdf").c_str(), F_OK), -1);
}

TEST(PdfPrinter, ARenderThatFailsIsReportedAndLeavesTheOldFileAsItWas)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    WriteFile(pdf, "old");
    // A fontconfig that knows no font folder: no font, so no document can be drawn.
    WriteFile(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + (dir / "cache") +
                                      "</cachedir></fontconfig>\n");
    const auto run = RunProbe({"print"}, {"ZDOS_PRN=" + pdf, "FONTCONFIG_FILE=" + (dir / "fonts.conf")});
    EXPECT_EQ(run.err, "platform_probe: printer \"" + pdf +
                           "\": no monospaced font found through fontconfig (fonts-dejavu-core gives one); 9 bytes not "
                           "delivered\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(pdf), "old");
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path + "'"), "fonts.conf\nout.pdf\n");
}

TEST(PdfPrinter, OnlyAMonospacedFaceIsTakenAndTheOldDocumentStaysWithoutOne)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    WriteFile(pdf, "old");
    // A fontconfig that knows one proportional face alone.
    ASSERT_EQ(::mkdir((dir / "fonts").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", (dir / "fonts/DejaVuSans.ttf").c_str()), 0);
    WriteFile(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (dir / "fonts") + "</dir><cachedir>" +
                                      (dir / "cache") + "</cachedir></fontconfig>\n");
    ASSERT_NE(ToolOutput("FONTCONFIG_FILE='" + (dir / "fonts.conf") + "' fc-match -f '%{family}' monospace"), "")
        << "the proportional face is found";
    const auto run = RunProbe({"print"}, {"ZDOS_PRN=" + pdf, "FONTCONFIG_FILE=" + (dir / "fonts.conf")});
    EXPECT_EQ(run.err, "platform_probe: printer \"" + pdf +
                           "\": no monospaced font found through fontconfig (fonts-dejavu-core gives one); 9 bytes not "
                           "delivered\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(pdf), "old");
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path + "'"), "cache\nfonts\nfonts.conf\nout.pdf\n");
}

TEST(PdfPrinter, ThePaperIsTheSettingsElseTheSystemsElseA4)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    WriteFile(dir / "papersize", "letter\n");
    struct Case { std::vector<std::string> env; const char* size; const char* err; };
    const Case cases[] = {
        {{"PAPERSIZE=letter"}, "612 x 792 pts (letter)", ""},
        {{"PAPERCONF=" + (dir / "papersize")}, "612 x 792 pts (letter)", ""},
        {{"PAPERSIZE=a4"}, "(A4)", ""},
        {{"PAPERSIZE=letter", "ZDOS_PAPER=a4"}, "(A4)", ""},
        {{"PAPERSIZE=a4", "ZDOS_PAPER=LETTER"}, "612 x 792 pts (letter)", ""},
        // Any name libpaper knows, or a size in millimetres.
        {{"PAPERSIZE=a4", "ZDOS_PAPER=legal"}, "612 x 1008 pts", ""},
        {{"PAPERSIZE=letter", "ZDOS_PAPER=A5"}, "419.528 x 595.276 pts", ""},
        {{"PAPERSIZE=letter", "ZDOS_PAPER=210x297mm"}, "(A4)", ""},
        {{"PAPERSIZE=a4", "ZDOS_PAPER=100X152.4MM"}, "283.465 x 432 pts", ""},
        // A name libpaper does not know, or a size outside 50.8 to 5080 mm, is said, and the
        // system's paper taken.
        {{"PAPERSIZE=letter", "ZDOS_PAPER=sheet"}, "612 x 792 pts (letter)",
         "platform_probe: ZDOS_PAPER=\"sheet\" is not a paper libpaper knows nor a size WIDTHxHEIGHTmm; the system's "
         "paper is taken\n"},
        {{"PAPERSIZE=letter", "ZDOS_PAPER=210x297"}, "612 x 792 pts (letter)",
         "platform_probe: ZDOS_PAPER=\"210x297\" is not a paper libpaper knows nor a size WIDTHxHEIGHTmm; the system's "
         "paper is taken\n"},
        {{"PAPERSIZE=letter", "ZDOS_PAPER=210x2.9.7mm"}, "612 x 792 pts (letter)",
         "platform_probe: ZDOS_PAPER=\"210x2.9.7mm\" is not a size WIDTHxHEIGHTmm of 50.8 to 5080 mm a side; the system's "
         "paper is taken\n"},
        {{"PAPERSIZE=letter", "ZDOS_PAPER=50x297mm"}, "612 x 792 pts (letter)",
         "platform_probe: ZDOS_PAPER=\"50x297mm\" is not a size WIDTHxHEIGHTmm of 50.8 to 5080 mm a side; the system's "
         "paper is taken\n"},
        {{"PAPERCONF=/nonexistent"}, "(A4)", ""},
        {{"PAPERSIZE=sheet"}, "(A4)",
         "platform_probe: the system's paper \"sheet\" (PAPERSIZE, /etc/papersize) is not one the PDF printer can use; "
         "a4 is taken\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.back());
        std::vector<std::string> env = c.env;
        env.push_back("ZDOS_PRN=" + pdf);
        EXPECT_EQ(RunProbe({"print"}, env).err, c.err);
        EXPECT_NE(ToolOutput("pdfinfo '" + pdf + "'").find(c.size), std::string::npos);
    }
}

TEST(PdfPrinter, TheSettingsNamePaperAndPitchAndBadOnesAreReported)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    const auto letter = RunProbe({"print"}, {"ZDOS_PRN=" + pdf, "ZDOS_PAPER=Letter"});
    EXPECT_EQ(letter.err, "");
    EXPECT_NE(ToolOutput("pdfinfo '" + pdf + "'").find("612 x 792 pts (letter)"), std::string::npos);
    const auto set = RunProbe({"print"}, {"ZDOS_PRN=" + pdf, "ZDOS_CPI=17.1", "ZDOS_LPI=8"});
    EXPECT_EQ(set.err, "");
    EXPECT_NEAR(CharactersPerInch(pdf, 7), 17.1, 0.02);
    const auto bad = RunProbe({"print"}, {"ZDOS_PRN=" + pdf, "PAPERSIZE=a4", "ZDOS_PAPER=5x5mm", "ZDOS_CPI=12x", "ZDOS_LPI=0",
                                          "ZDOS_PRINTER=laser"});
    EXPECT_EQ(bad.err,
              "platform_probe: ZDOS_PRINTER=\"laser\" is not escp or plain; escp is taken\n"
              "platform_probe: ZDOS_PAPER=\"5x5mm\" is not a size WIDTHxHEIGHTmm of 50.8 to 5080 mm a side; the system's "
              "paper is taken\n"
              "platform_probe: ZDOS_CPI=\"12x\" is not a pitch of 4 to 40 characters per inch; the pitch fits the printout\n"
              "platform_probe: ZDOS_LPI=\"0\" is not a pitch of 2 to 24 lines per inch; the pitch fits the printout\n");
    EXPECT_NE(ToolOutput("pdfinfo '" + pdf + "'").find("(A4)"), std::string::npos);
    EXPECT_NEAR(CharactersPerInch(pdf, 7), 10, 0.02);
    EXPECT_EQ(Text(pdf), "printed\n\f");
    // The machine's code page (ZDOS_CODEPAGE) gives the glyphs of a printout.
    for (const auto& [setting, glyphs] : {std::pair{"ZDOS_CODEPAGE=437", "¢¥é"}, std::pair{"ZDOS_CODEPAGE=850", "øØé"}}) {
        SCOPED_TRACE(setting);
        EXPECT_EQ(RunProbe({"print-glyphs"}, {"ZDOS_PRN=" + pdf, setting}).err, "");
        EXPECT_EQ(Text(pdf), glyphs + "\n\f"s);
    }
}

// A run ended by SIGTERM, or by a Ctrl-C (SIGINT) that the program does not catch,
// leaves the pages printed so far as a complete document.
class PdfPrinterSignal : public testing::TestWithParam<int> {};

TEST_P(PdfPrinterSignal, APrintoutEndedByASignalIsACompleteDocument)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(::open("/dev/null", O_WRONLY), 2);
        ::close(input[1]);
        ::close(output[0]);
        const std::string setting = "ZDOS_PRN=" + pdf;
        char* argv[] = {const_cast<char*>(PROBE_BINARY), const_cast<char*>("keys-print"), nullptr};
        char* envp[] = {const_cast<char*>(setting.c_str()), nullptr};
        ::execve(PROBE_BINARY, argv, envp);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    // The probe has printed two pages and waits for a key once it says "ready".
    std::string shown;
    char buffer[64];
    for (ssize_t n; shown.find("ready") == std::string::npos && (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    ASSERT_NE(shown.find("ready"), std::string::npos);
    EXPECT_EQ(::access(pdf.c_str(), F_OK), -1);
    ::kill(pid, GetParam());
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(input[1]);
    ::close(output[0]);
    // The run ends by the signal itself: an uncaught Ctrl-C by SIGINT, SIGTERM by SIGTERM.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    EXPECT_EQ(Pages(pdf), 2);
    EXPECT_EQ(Text(pdf), "first page\n\fsecond page\n\f");
}

// A signal that comes after the program's last operation, as the run ends and before the
// document is drawn, still ends the run: its line and its status, and every page printed.
TEST_P(PdfPrinterSignal, ASignalAsTheRunEndsIsTheRunsEndAndTheDocumentIsWhole)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    const bool sigint = GetParam() == SIGINT;
    const auto run = RunProbe({sigint ? "print-then-sigint" : "print-then-sigterm"}, {"ZDOS_PRN=" + pdf});
    // Both end the process by the signal itself (an uncaught Ctrl-C by SIGINT), no exit.
    EXPECT_EQ(run.status, -1);
    // The pages printed are drawn, and said at once.
    EXPECT_EQ(run.err, std::string(sigint ? "platform_probe: interrupted\n" : "platform_probe: terminated\n") +
                           "platform_probe: drawing 2 pages printed so far; Ctrl-C again to stop\n");
    EXPECT_EQ(Pages(pdf), 2);
    EXPECT_EQ(Text(pdf), "first page\n\fsecond page\n\f");
}

// Two signals held together as the run ends: the first ends the run, the second is
// already waiting when the drawing begins, so nothing is drawn and the old document stays.
TEST(PdfPrinter, ASecondSignalHeldWhenTheDrawingBeginsStopsItAtOnce)
{
    TempDir dir;
    const std::string pdf = dir / "out.pdf";
    WriteFile(pdf, "old");
    const auto run = RunProbe({"print-then-two-signals"}, {"ZDOS_PRN=" + pdf});
    EXPECT_EQ(run.status, -1);  // ended by the SIGTERM
    EXPECT_EQ(run.err, "platform_probe: terminated\n"
                       "platform_probe: drawing 2 pages printed so far; Ctrl-C again to stop\n"
                       "platform_probe: printer \"" + pdf + "\": stopped before a page was drawn; pages 1 to 2 not drawn; "
                       "the old document stays\n");
    EXPECT_EQ(ReadFile(pdf), "old");
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path + "'"), "out.pdf\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, PdfPrinterSignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

}  // namespace
