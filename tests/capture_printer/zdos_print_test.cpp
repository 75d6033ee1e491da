// zdos-print run as a program on captures the tests write, made of the sequences DOS
// programs sent: a letter with bold and underlined words, a condensed 132-column report,
// a bar chart in 8-dot graphics. Its documents are read back through poppler's tools;
// its command line, statuses and lines are checked as a user meets them.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_output.h"

namespace {

using namespace std::string_literals;
using testing_support::ToolOutput;

// The test's folder, its paths as strings.
class TempDir {
public:
    std::string operator/(const std::string& name) const { return (folder.path / name).string(); }
    operator std::string() const { return folder.path.string(); }

private:
    testing_support::TempFolder folder{"zdos-print"};
};

std::string ReadFile(const std::string& path) { return testing_support::ReadAll(path); }
void WriteFile(const std::string& path, const std::string& bytes) { testing_support::WriteAll(path, bytes); }
using testing_support::ChildProcess;
using testing_support::ChildSetup;

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran ZdosPrint(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::string& input = "/dev/null", const std::string& output = {})
{
    ChildSetup setup;
    setup.argv = {ZDOS_PRINT_BINARY};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.env = env;
    setup.env.push_back("ZDOS_PAPER=a4");
    setup.input = input;
    setup.output = output;
    ChildProcess child(setup);
    const int status = child.Wait();
    return {status, child.out, child.err};
}

int Pages(const std::string& pdf)
{
    const std::string info = ToolOutput("pdfinfo '" + pdf + "'");
    const size_t at = info.find("\nPages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 7));
}

std::string Layout(const std::string& pdf) { return ToolOutput("pdftotext -layout '" + pdf + "' -"); }

// A business letter as a word processor printed it: reset, the date, bold and underlined
// words, double-strike for the signature.
const std::string kLetter =
    "\x1b@"
    "                                        4 January 1991\r\n\r\n"
    "Dear Customer,\r\n\r\n"
    "Your order number 4711 has been \x1b-\x01shipped\x1b-\x00 today. Please quote\r\n"
    "\x1b" "Enumber\x1b" "F 4711 in every letter.\r\n\r\n"
    "Yours faithfully,\r\n\r\n\x1bGThe Shipping Office\x1bH\r\n\f"s;

const std::string kLetterText =
    "                                        4 January 1991\n\n"
    "Dear Customer,\n\n"
    "Your order number 4711 has been shipped today. Please quote\n"
    "number 4711 in every letter.\n\n"
    "Yours faithfully,\n\n"
    "The Shipping Office\n\f";

TEST(ZdosPrint, ALetterWithBoldAndUnderlinedWordsReadsAsWrittenAndTheBoldWordIsDarker)
{
    TempDir dir;
    WriteFile(dir / "letter.prn", kLetter);
    const Ran ran = ZdosPrint({dir / "letter.prn", "-o", dir / "letter.pdf"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(Layout(dir / "letter.pdf"), kLetterText);
    // The two words "number": the plain one of line 5 and the bold one of line 6, their
    // ink summed inside their boxes.
    const std::string boxes = ToolOutput("pdftotext -bbox '" + dir / "letter.pdf" + "' -");
    std::vector<long> inks;
    for (size_t at = boxes.find(">number<"); at != std::string::npos; at = boxes.find(">number<", at + 1)) {
        const size_t open = boxes.rfind("<word ", at);
        const auto number = [&](const char* name) { return std::stod(boxes.substr(boxes.find(name, open) + std::string(name).size())); };
        const int x = static_cast<int>(number("xMin=\"") * 2), y = static_cast<int>(number("yMin=\"") * 2);
        const int w = static_cast<int>((number("xMax=\"") - number("xMin=\"")) * 2) + 2, h = static_cast<int>((number("yMax=\"") - number("yMin=\"")) * 2);
        const std::string image = ToolOutput("pdftoppm -gray -r 144 -x " + std::to_string(x) + " -y " + std::to_string(y) + " -W " +
                                             std::to_string(w) + " -H " + std::to_string(h) + " '" + dir / "letter.pdf" + "'");
        int iw = 0, ih = 0, depth = 0, used = 0;
        ASSERT_EQ(std::sscanf(image.c_str(), "P5 %d %d %d%n", &iw, &ih, &depth, &used), 3);
        long ink = 0;
        for (size_t i = static_cast<size_t>(used) + 1; i < image.size(); ++i)
            ink += 255 - static_cast<unsigned char>(image[i]);
        inks.push_back(ink);
    }
    ASSERT_EQ(inks.size(), 2u);
    EXPECT_GT(inks[1], inks[0] + inks[0] / 10) << inks[0] << " " << inks[1];

    // Drawn plain, the codes' bytes are glyphs of their own.
    const Ran plain = ZdosPrint({"--printer=plain", dir / "letter.prn", "-o", dir / "plain.pdf"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(Layout(dir / "plain.pdf").find("Enumber"), std::string::npos);
}

TEST(ZdosPrint, ACondensed132ColumnReportKeepsEveryColumnAndItsPages)
{
    TempDir dir;
    std::string report = "\x1b@\x0f";
    std::string expected;
    for (int page = 1; page <= 2; ++page) {
        for (int line = 1; line <= 60; ++line) {
            char head[40];
            std::snprintf(head, sizeof head, "P%d L%02d ", page, line);
            std::string row = head + std::string(132 - 7 - 6, '.') + "|END|";
            row += static_cast<char>('0' + line % 10);
            report += row + "\r\n";
            expected += row + "\n";
        }
        report += "\f";
        expected += "\f";
    }
    report += "\x12";
    WriteFile(dir / "report.prn", report);
    const Ran ran = ZdosPrint({"-o", dir / "report.pdf", dir / "report.prn"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Layout(dir / "report.pdf"), expected);
    EXPECT_EQ(Pages(dir / "report.pdf"), 2);
}

TEST(ZdosPrint, ABarChartIn8DotGraphicsHasBarsOfItsLengths)
{
    TempDir dir;
    // Three bars of 60 dots an inch, 8 dots (1/9 inch) tall, 1/6 inch apart.
    const int lengths[] = {30, 120, 75};
    std::string chart = "\x1b@\x1b" "A\x0c";
    for (const int length : lengths)
        chart += "\x1bK" + std::string(1, static_cast<char>(length)) + "\x00"s + std::string(static_cast<size_t>(length), '\xff') + "\r\n";
    WriteFile(dir / "chart.prn", chart);
    const Ran ran = ZdosPrint({dir / "chart.prn", "--output=" + dir / "chart.pdf"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // At 120 dpi a column is 2 pixels and a bar 13.3 pixels tall; the printable area
    // starts at 60 pixels and the bars 20 pixels apart. Each bar's middle row is dark
    // for twice its columns and white after.
    const std::string image = ToolOutput("pdftoppm -gray -r 120 -x 60 -y 60 -W 300 -H 60 '" + dir / "chart.pdf" + "'");
    int w = 0, h = 0, depth = 0, used = 0;
    ASSERT_EQ(std::sscanf(image.c_str(), "P5 %d %d %d%n", &w, &h, &depth, &used), 3);
    for (size_t bar = 0; bar < 3; ++bar) {
        const std::string row = image.substr(static_cast<size_t>(used + 1 + (static_cast<int>(bar) * 20 + 6) * w), static_cast<size_t>(w));
        size_t dark = 0;
        while (dark < row.size() && static_cast<unsigned char>(row[dark]) < 128)
            ++dark;
        EXPECT_NEAR(static_cast<double>(dark), 2.0 * lengths[bar], 1.5) << "bar " << bar;
        EXPECT_EQ(row.find_first_of(std::string(1, '\0'), dark), std::string::npos) << "bar " << bar;
    }
}

TEST(ZdosPrint, CapturesComeFromFilesOrStandardInputAndTheDocumentMayGoToStandardOutput)
{
    TempDir dir;
    WriteFile(dir / "one.prn", "\x1b" "Eone\x1b" "F\r\n");
    WriteFile(dir / "two.prn", "two\r\n\f");
    ASSERT_EQ(ZdosPrint({dir / "one.prn", dir / "two.prn", "-o", dir / "files.pdf"}).status, 0);
    EXPECT_EQ(Layout(dir / "files.pdf"), "one\ntwo\n\f");
    // The same bytes by standard input (no capture, or -) give the same document.
    WriteFile(dir / "both.prn", ReadFile(dir / "one.prn") + ReadFile(dir / "two.prn"));
    ASSERT_EQ(ZdosPrint({"-o", dir / "input.pdf"}, {}, dir / "both.prn").status, 0);
    EXPECT_EQ(ReadFile(dir / "input.pdf"), ReadFile(dir / "files.pdf"));
    ASSERT_EQ(ZdosPrint({"-", "-o", dir / "dash.pdf"}, {}, dir / "both.prn").status, 0);
    EXPECT_EQ(ReadFile(dir / "dash.pdf"), ReadFile(dir / "files.pdf"));
    WriteFile(dir / "out.pdf", "");
    const Ran out = ZdosPrint({dir / "both.prn", "-o", "-"}, {}, "/dev/null", dir / "out.pdf");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(ReadFile(dir / "out.pdf"), ReadFile(dir / "files.pdf"));
}

TEST(ZdosPrint, TheCommandLineAndTheSettingsAreCheckedAsTheOtherProgramsCheckThem)
{
    TempDir dir;
    WriteFile(dir / "a.prn", "A\r\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;  // the start of standard error
    };
    const std::string tryHelp = "Try 'zdos-print --help' for more information.\n";
    const Case cases[] = {
        {{dir / "a.prn"}, {}, 2, "zdos-print: no document to write: give -o FILE.pdf\n" + tryHelp},
        {{"--paper=nosuchpaper", dir / "a.prn", "-o", dir / "x.pdf"}, {}, 2,
         "zdos-print: --paper=nosuchpaper: not a paper libpaper knows\n" + tryHelp},
        {{"--paper=5x5mm", dir / "a.prn", "-o", dir / "x.pdf"}, {}, 2,
         "zdos-print: --paper=5x5mm: not a size WIDTHxHEIGHTmm of 50.8 to 5080 mm a side\n" + tryHelp},
        {{"--printer=laser", "-o", dir / "x.pdf"}, {}, 2, "zdos-print: --printer=laser: not escp or plain\n" + tryHelp},
        {{"--codepage=1252", "-o", dir / "x.pdf"}, {}, 2, "zdos-print: --codepage=1252: not 437 or 850\n" + tryHelp},
        {{"--cpi=99", "-o", dir / "x.pdf"}, {}, 2, "zdos-print: --cpi=99: not a pitch of 4 to 40 characters per inch\n" + tryHelp},
        {{"--frobnicate", "-o", dir / "x.pdf"}, {}, 2, "zdos-print: unrecognized option '--frobnicate'\n" + tryHelp},
        {{dir / "missing.prn", dir / "a.prn", "-o", dir / "x.pdf"}, {}, 1,
         "zdos-print: " + dir / "missing.prn" + ": cannot open: No such file or directory\n"},
        {{std::string(dir), "-o", dir / "x.pdf"}, {}, 1, "zdos-print: " + std::string(dir) + ": cannot read: Is a directory\n"
         "zdos-print: " + dir / "x.pdf" + ": not written: the captures hold no bytes\n"},
        {{"-o", dir / "x.pdf"}, {}, 1, "zdos-print: " + dir / "x.pdf" + ": not written: the captures hold no bytes\n"},
        {{dir / "a.prn", "-o", dir / "no/x.pdf"}, {}, 1, "zdos-print: " + dir / "no/x.pdf" + ": cannot open: No such file or directory\n"},
        {{dir / "a.prn", "-o", dir / "x.pdf"}, {"ZDOS_PRINTER=laser"}, 0,
         "zdos-print: ZDOS_PRINTER=\"laser\" is not escp or plain; escp is taken\n"},
        {{dir / "a.prn", "-o", dir / "x.pdf", "--printer=plain"}, {"ZDOS_PRINTER=escp"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Ran ran = ZdosPrint(c.args, c.env);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.err, c.err);
    }
    // The options take the place of the settings: the code page of the glyphs, the paper.
    WriteFile(dir / "glyph.prn", "\x9B\r\n");
    ASSERT_EQ(ZdosPrint({"--codepage=850", "--paper=letter", dir / "glyph.prn", "-o", dir / "g.pdf"}, {"ZDOS_CODEPAGE=437"}).status, 0);
    EXPECT_EQ(Layout(dir / "g.pdf"), "ø\n\f");
    EXPECT_NE(ToolOutput("pdfinfo '" + dir / "g.pdf" + "'").find("612 x 792 pts"), std::string::npos);
    ASSERT_EQ(ZdosPrint({dir / "glyph.prn", "-o", dir / "g.pdf"}, {"ZDOS_CODEPAGE=850"}).status, 0);
    EXPECT_EQ(Layout(dir / "g.pdf"), "ø\n\f");
    ASSERT_EQ(ZdosPrint({dir / "glyph.prn", "-o", dir / "g.pdf"}).status, 0);
    EXPECT_EQ(Layout(dir / "g.pdf"), "¢\n\f");
    // A missing capture does not stop the others.
    ZdosPrint({dir / "missing.prn", dir / "a.prn", "-o", dir / "x.pdf"});
    EXPECT_EQ(Layout(dir / "x.pdf"), "A\n\f");

    const Ran help = ZdosPrint({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zdos-print [OPTION]... [CAPTURE]... -o FILE.pdf\n", 0), 0u);
    for (size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
    const Ran version = ZdosPrint({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zdos-print (zdos-utilities) " ZDOS_VERSION "\n", 0), 0u);
}

// Built with AddressSanitizer, the program under test holds freed memory back on
// purpose: its peak says nothing of its own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDOS_PRINT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZDOS_PRINT_SANITIZED 1
#endif

TEST(ZdosPrint, ALongCaptureOfBitImagesKeepsTheMemoryOfAShortOne)
{
#ifdef ZDOS_PRINT_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#endif
    TempDir dir;
    // A page of 8-dot graphics: 60 rows of 480 columns, 29 KB; 2 pages, then 500 (whose
    // 30,000 runs would take cairo about 4 MB more, were each an image of its own).
    std::string page = "\x1b" "A\x08";
    for (int row = 0; row < 60; ++row)
        page += "\x1b*\x01\xe0\x01"s + std::string(480, static_cast<char>(0x5a + row)) + "\r\n";
    page += "\f";
    // Written a page at a time: a child's peak counts this process's memory at the fork.
    WriteFile(dir / "short.prn", page + page);
    {
        std::ofstream out(dir / "long.prn", std::ios::binary);
        for (int i = 0; i < 500; ++i)
            out << page;
    }
    ASSERT_EQ(ZdosPrint({dir / "short.prn", "-o", dir / "short.pdf"}).status, 0);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const long shortPeak = usage.ru_maxrss;
    ASSERT_EQ(ZdosPrint({dir / "long.prn", "-o", dir / "long.pdf"}).status, 0);
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, shortPeak + 1024) << shortPeak << " KB, then " << usage.ru_maxrss << " KB";
    EXPECT_EQ(Pages(dir / "long.pdf"), 500);
}

}  // namespace
