// The code page seen from outside: the console's glyphs in the terminal's own character
// set (UTF-8, a Latin-1 locale made for the test, the C locale's ASCII) and the raw bytes
// on pipes, typed keys, UTF-8 arguments in the command tail and their
// refusal, ZDOS_CODEPAGE; and the built programs on a FAT image whose names hold bytes
// from 80h up (ARKIV's listing keeps the bytes, FOLIOS announces the names) and on a
// host directory with a UTF-8 name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/platform/host/console/pty_run.h"
#include "tests/platform_probe/host_test_support.h"

namespace {

using host_test::Escaped;
using host_test::RunProbe;
using pty_test::PtyRun;
using fat_test::Quote;
using fat_test::TempDir;

const std::string kUtf8 = "LC_ALL=C.UTF-8";

// A Latin-1 locale built by localedef into the test's own folder, reached through
// LOCPATH; its settings are empty when the locale sources are not installed. Under
// LOCPATH glibc's newlocale loses the copy of the path it makes (in __argz_add_sep): a
// sanitizer build is told to leave that one leak of the C library alone.
class Latin1Locale {
public:
    Latin1Locale()
    {
        int status = -1;
        fat_test::Shell("localedef -i en_US -f ISO-8859-1 " + Quote(dir / "en_US.ISO-8859-1"), &status);
        fat_test::WriteFile(dir / "lsan.supp", "leak:__argz_add_sep\n");
        if (status == 0)
            env = {"LOCPATH=" + dir.path, "LC_ALL=en_US.ISO-8859-1", "LSAN_OPTIONS=suppressions=" + dir / "lsan.supp"};
    }
    TempDir dir;
    std::vector<std::string> env;
};

#define NEEDS_LATIN1(locale) \
    if ((locale).env.empty()) \
        GTEST_SKIP() << "localedef cannot build en_US.ISO-8859-1 (the locales package is missing)"

// What the probe's "glyphs" job writes: g 01h BEL BS 82h 9Bh B3h 1Fh 7Fh TAB FFh NUL |end.
constexpr char kGlyphText[] = "g\x01\x07\x08\x82\x9B\xB3\x1F\x7F\x09\xFF\x00|end";
const std::string kGlyphBytes(kGlyphText, sizeof(kGlyphText) - 1);

TEST(CodePageConsole, ATerminalShowsTheGlyphsOfTheCodePageInItsOwnCharacterSet)
{
    Latin1Locale latin1;
    NEEDS_LATIN1(latin1);
    struct Case { std::vector<std::string> env; std::string screen; };
    const std::string nul(1, '\0');
    const Case cases[] = {
        // BEL, BS, TAB and NUL pass as they are; DEL too (only bytes below 20h and from
        // 80h up are glyphs).
        {{kUtf8}, "g\u263A\x07\x08\u00E9\u00A2\u2502\u25BC\x7F\t\u00A0" + nul + "|end"},
        {{kUtf8, "ZDOS_CODEPAGE=850"}, "g\u263A\x07\x08\u00E9\u00F8\u2502\u25BC\x7F\t\u00A0" + nul + "|end"},
        {{"LANG=C.UTF-8"}, "g\u263A\x07\x08\u00E9\u00A2\u2502\u25BC\x7F\t\u00A0" + nul + "|end"},
        // Latin-1 has é, ¢ and the no-break space, not the smiley, the box line or the triangle.
        {latin1.env, "g?\x07\x08\xE9\xA2??\x7F\t\xA0" + nul + "|end"},
        // ASCII, in the C locale and with no locale at all, has none of them: never a
        // raw byte from 80h up, which an 8-bit terminal would take for a control.
        {{"LC_ALL=C"}, "g?\x07\x08????\x7F\t?" + nul + "|end"},
        {{"LC_ALL=POSIX"}, "g?\x07\x08????\x7F\t?" + nul + "|end"},
        {{}, "g?\x07\x08????\x7F\t?" + nul + "|end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? std::string("no locale") : c.env.front() + " " + c.env.back());
        PtyRun run({PROBE_BINARY, "glyphs"}, c.env);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.seen, c.screen) << Escaped(run.seen);
    }
}

TEST(CodePageConsole, APipeGetsTheProgramsOwnBytesWhateverTheLocale)
{
    const auto run = RunProbe({"glyphs"}, {kUtf8});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kGlyphBytes) << Escaped(run.out);
}

TEST(CodePageConsole, TypedCharactersArriveAsOneByteOrNotAtAll)
{
    Latin1Locale latin1;
    NEEDS_LATIN1(latin1);
    struct Case { std::vector<std::string> env; std::string typed; std::string shown; };
    const Case cases[] = {
        // é is 82h, shown back as é; 日 is not in the page and is dropped; a lead byte C3h
        // followed by q is no character: dropped, q arrives.
        {{kUtf8}, "\u00E9\u65E5x\xC3q", "K\u00E9KxKq"},
        {{kUtf8, "ZDOS_CODEPAGE=850"}, "\u00F8\u2556\u00C0", "K\u00F8K\u00C0"},
        // ASCII has no character from 80h up: the bytes are dropped, x arrives.
        {{"LC_ALL=C"}, "\u00E9x", "Kx"},
        // Latin-1: E9h is é (82h, shown back as E9h); F0h is eth, which 437 lacks.
        {latin1.env, "\xE9\xF0x", "K\xE9Kx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Escaped(c.typed));
        PtyRun run({PROBE_BINARY, "keys"}, c.env);
        ASSERT_TRUE(run.WaitFor("ready")) << Escaped(run.seen);
        ASSERT_TRUE(run.Type(c.typed));
        EXPECT_TRUE(run.WaitFor(c.shown)) << Escaped(run.seen);
        // Ctrl-C only once the keys are shown: a pending one is noticed before the probe
        // writes anything more.
        ASSERT_TRUE(run.Type("\x03"));
        EXPECT_TRUE(run.WaitFor("^C")) << Escaped(run.seen);
        EXPECT_EQ(run.Wait(), 0);
        // The terminal's output processing makes each LF a CR LF.
        EXPECT_EQ(run.seen, "ready\r\r\n" + c.shown + "^C\r\r\n") << Escaped(run.seen);
    }
}

TEST(CodePageConsole, AKeyFileStaysBytesUnderAUtf8Locale)
{
    const auto run = RunProbe({"keys"}, {kUtf8}, "\u00E9");
    EXPECT_EQ(run.out, "ready\r\nK\xC3K\xA9^C\r\n") << Escaped(run.out);
}

TEST(CodePageTail, Utf8ArgumentsReachTheProgramInTheCodePage)
{
    struct Case { std::vector<std::string> args; std::vector<std::string> env; std::string shown; };
    const std::string e = "\u00E9";
    std::string e121;
    for (int i = 0; i < 121; ++i)
        e121 += e;
    const Case cases[] = {
        {{"tail", "caf\u00E9.txt"}, {}, "0Dtail caf\x82.txt\r"},
        {{"tail", "\u00C0 la carte"}, {"ZDOS_CODEPAGE=850"}, "11tail \"\xB7 la carte\"\r"},
        // 126 characters in the code page although 247 bytes in UTF-8.
        {{"tail", e121}, {}, "7Etail " + std::string(121, '\x82') + "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Escaped(c.args.back()));
        const auto run = RunProbe(c.args, c.env);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.shown) << Escaped(run.out);
        EXPECT_EQ(run.err, "");
    }
}

// Arguments typed on a Latin-1 terminal arrive in the code page, as its typed keys do:
// é (E9h) is 437's 82h, which the terminal shows back as E9h; eth (F0h), which 437 lacks,
// and UTF-8's two bytes of é (Ã© in Latin-1) are refused with their line, the program
// never started.
TEST(CodePageTail, Latin1ArgumentsOnALatin1TerminalReachTheProgramInTheCodePage)
{
    Latin1Locale latin1;
    NEEDS_LATIN1(latin1);
    struct Case { std::string argument; int status; std::string seen; };
    const Case cases[] = {
        {"caf\xE9.txt", 0, "0Dtail caf\xE9.txt\r"},
        {"\xC9t\xE9 \xA3", 0, "0Ctail \"\xC9t\xE9 \xA3\"\r"},
        {"\xF0", 2, "platform_probe: argument 2 (\"\xF0\") holds a character that code page 437 lacks\r\n"},
        {"caf\u00E9", 2, "platform_probe: argument 2 (\"caf\u00E9\") holds a character that code page 437 lacks\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Escaped(c.argument));
        PtyRun run({PROBE_BINARY, "tail", c.argument}, latin1.env);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), c.status);
        EXPECT_EQ(run.seen, c.seen) << Escaped(run.seen);
    }
    // A pipe gets the program's own bytes: the code page's.
    const auto piped = RunProbe({"tail", "caf\xE9.txt"}, latin1.env);
    EXPECT_EQ(piped.out, "0Dtail caf\x82.txt\r") << Escaped(piped.out);
    EXPECT_EQ(piped.err, "");
}

TEST(CodePageTail, AnArgumentTheCodePageCannotHoldIsRefusedWithoutStarting)
{
    struct Case { std::vector<std::string> args; std::vector<std::string> env; std::string error; };
    std::string e22;
    for (int i = 0; i < 22; ++i)
        e22 += "\u00E9";
    const Case cases[] = {
        {{"tail", "\u65E5\u672C.txt"}, {},
         "platform_probe: argument 2 (\"\u65E5\u672C.txt\") holds a character that code page 437 lacks\n"},
        {{"tail", "\u2556"}, {"ZDOS_CODEPAGE=850"},
         "platform_probe: argument 2 (\"\u2556\") holds a character that code page 850 lacks\n"},
        {{"tail", "caf\xE9"}, {}, "platform_probe: argument 2 holds bytes that are not UTF-8\n"},
        {{"tail", "a\n\u65E5"}, {}, "platform_probe: argument 2 holds a character that code page 437 lacks\n"},
        // 100 x and 22 é: 127 characters in the code page.
        {{"tail", std::string(100, 'x') + e22}, {},
         "platform_probe: command line too long: the arguments take 127 characters, at most 126 fit\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Escaped(c.args.back()));
        const auto run = RunProbe(c.args, c.env);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error) << Escaped(run.err);
    }
}

TEST(CodePageTail, ABadSettingIsReportedAnd437Taken)
{
    for (const char* value : {"852", "cp850", "utf-8"}) {
        const auto run = RunProbe({"tail", "\u00E9"}, {std::string("ZDOS_CODEPAGE=") + value});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "06tail \x82\r") << Escaped(run.out);
        EXPECT_EQ(run.err, std::string("platform_probe: ZDOS_CODEPAGE=\"") + value +
                               "\" is not a code page of this machine (437 or 850); 437 is taken\n");
    }
}


// A floppy image whose three files have names with bytes from 80h up, written into the
// directory entries directly: CAFÉ.TXT (É 90h), üBER.TXT (ü 81h, as an older system left
// it in lower case) and ß│█.TXT.
bool MakeImageWithCodePageNames(const TempDir& dir, const std::string& image)
{
    if (!fat_test::MakeImage(image, 12, 360) ||
        !fat_test::AddFile(dir, image, "CAFX.TXT", "cafe\r\n", "1991-01-01 11:01:00") ||
        !fat_test::AddFile(dir, image, "XBER.TXT", "uber\r\n", "1991-02-02 12:02:00") ||
        !fat_test::AddFile(dir, image, "XYZ.TXT", "sz\r\n", "1991-03-03 13:03:00"))
        return false;
    std::vector<uint8_t> bytes = fat_test::ReadBytes(image);
    const uint64_t root = fat_test::ReadLayout(bytes).root;
    const struct { const char* from; const char* to; } renames[] = {
        {"CAFX    TXT", "CAF\x90    TXT"}, {"XBER    TXT", "\x81" "BER    TXT"}, {"XYZ     TXT", "\xE1\xB3\xDB     TXT"}};
    for (const auto& r : renames)
        std::memcpy(&bytes[fat_test::FindEntry(bytes, root, r.from)], r.to, 11);
    return fat_test::WriteBytes(image, bytes);
}

TEST(CodePageEndToEnd, ArkivListsNamesFrom80hUpAsTheirBytes)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(MakeImageWithCodePageNames(dir, image));
    std::filesystem::create_directory(dir / "out");
    fat_test::WriteFile(dir / "keys", "A\r\x03 N");
    // A UTF-8 locale changes nothing in the listing file.
    fat_test::Shell("LC_ALL=C.UTF-8 ZDOS_A=" + Quote(image) + " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C " +
                    Quote(ARKIV_BINARY) + " < " + Quote(dir / "keys"));
    const std::vector<uint8_t> bytes = fat_test::ReadBytes(dir / "out/ARKIV01.DAT");
    std::string body(bytes.begin(), bytes.end());
    for (int line = 0; line < 2; ++line)
        body.erase(0, body.find('\n') + 1);
    const std::string expected =
        "\n"
        "  Name   Ext    Size     Date     Time   No. Media\r\r\n"
        "CAF\x90     TXT        6   1-01-91  11:01a  001   5\r\n"
        "\x81" "BER     TXT        6   2-02-91  12:02p  001   5\r\n"
        "\xE1\xB3\xDB      TXT        4   3-03-91   1:03p  001   5\r\n"
        "\r\n"
        "Total file(s):          3\r\n"
        "\r\n"
        "\x1A";
    EXPECT_EQ(body, expected) << Escaped(body) << "\n" << Escaped(expected);
}

TEST(CodePageEndToEnd, FoliosAnnouncesTheNamesAsGlyphsOnAUtf8TerminalAndAsBytesOnAPipe)
{
    FAT_TEST_NEEDS_TOOLS();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(MakeImageWithCodePageNames(dir, image));
    const std::vector<std::string> env =
        {kUtf8, "ZDOS_A=" + image, "ZDOS_PRN=" + dir / "prn"};
    PtyRun run({FOLIOS_BINARY, "a:*.txt"}, env, dir.path);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), 0);
    for (const char* shown : {"CAF\u00C9.TXT    \r", "\u00FC" "BER.TXT    \r", "\u00DF\u2502\u2588.TXT     \r"})
        EXPECT_NE(run.seen.find(shown), std::string::npos) << Escaped(shown) << " in " << Escaped(run.seen);
    // On a pipe, with the same locale, the program's own bytes.
    const std::string piped = fat_test::Shell("LC_ALL=C.UTF-8 ZDOS_A=" + Quote(image) + " ZDOS_PRN=" +
                                              Quote(dir / "prn2") + " " + Quote(FOLIOS_BINARY) + " 'a:*.txt' | cat");
    for (const char* raw : {"CAF\x90.TXT    \r\n", "\x81" "BER.TXT    \r\n", "\xE1\xB3\xDB.TXT     \r\n"})
        EXPECT_NE(piped.find(raw), std::string::npos) << Escaped(raw) << " in " << Escaped(piped);
    // The printer gets bytes either way.
    const std::vector<uint8_t> printed = fat_test::ReadBytes(dir / "prn");
    const std::string text(printed.begin(), printed.end());
    EXPECT_EQ(text.substr(0, 8), "CAF\x90.TXT") << Escaped(text);
    EXPECT_EQ(text, [&] {
        const std::vector<uint8_t> again = fat_test::ReadBytes(dir / "prn2");
        return std::string(again.begin(), again.end());
    }());
}

// The name FOLIOS announces, café.txt (CAFÉ.TXT, É 90h in code page 437), in each
// terminal's own set: UTF-8, Latin-1 (C9h), the C locale's ASCII ('?'); a pipe gets 90h.
TEST(CodePageEndToEnd, FoliosAnnouncesANameInTheTerminalsCharacterSet)
{
    Latin1Locale latin1;
    NEEDS_LATIN1(latin1);
    TempDir dir;
    fat_test::WriteFile(dir / "caf\u00E9.txt", "un caf\xC3\xA9\r\n");
    struct Case { const char* what; std::vector<std::string> env; std::string shown; };
    const Case cases[] = {
        {"C.UTF-8", {kUtf8}, "CAF\u00C9.TXT    \r"},
        {"Latin-1", latin1.env, "CAF\xC9.TXT    \r"},
        {"C", {"LC_ALL=C"}, "CAF?.TXT    \r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("ZDOS_C=" + dir.path);
        env.push_back("ZDOS_PRN=" + dir / "prn");
        PtyRun run({FOLIOS_BINARY, "*.TXT"}, env, dir.path);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_NE(run.seen.find("Version 4.07\r\r\n"), std::string::npos) << Escaped(run.seen);
        EXPECT_NE(run.seen.find(c.shown), std::string::npos) << Escaped(c.shown) << " in " << Escaped(run.seen);
        // An 8-bit terminal never gets a byte that it would take for a C1 control.
        for (const char byte : std::string_view(c.what) == "C.UTF-8" ? std::string() : run.seen)
            EXPECT_FALSE(static_cast<unsigned char>(byte) >= 0x80 && static_cast<unsigned char>(byte) < 0xA0)
                << "a C1 control in " << Escaped(run.seen);
    }
    const std::string piped = fat_test::Shell(std::string(kUtf8) + " ZDOS_C=" + Quote(dir.path) + " ZDOS_PRN=" +
                                              Quote(dir / "prn") + " " + Quote(FOLIOS_BINARY) + " '*.TXT' | cat");
    EXPECT_NE(piped.find("CAF\x90.TXT    \r\n"), std::string::npos) << Escaped(piped);
}

TEST(CodePageEndToEnd, AUtf8ArgumentNamesItsFileForFolios)
{
    TempDir dir;
    fat_test::WriteFile(dir / "caf\u00E9.txt", "un caf\xC3\xA9\r\n");
    int status = -1;
    const std::string screen = fat_test::Shell("ZDOS_C=" + Quote(dir.path) + " ZDOS_PRN=" + Quote(dir / "prn.out") +
                                                   " " + Quote(FOLIOS_BINARY) + " caf\u00E9.txt < /dev/null",
                                               &status);
    EXPECT_EQ(status, 0) << Escaped(screen);
    const std::vector<uint8_t> printed = fat_test::ReadBytes(dir / "prn.out");
    const std::string text(printed.begin(), printed.end());
    // The header names the file in the code page; the file's own bytes are printed as
    // they are, never converted.
    EXPECT_EQ(text.substr(0, 8), "CAF\x90.TXT") << Escaped(text);
    EXPECT_NE(text.find("un caf\xC3\xA9\r\n"), std::string::npos) << Escaped(text);
    // A name the code page cannot hold does not start the program.
    const std::string refused = fat_test::Shell("ZDOS_C=" + Quote(dir.path) + " ZDOS_PRN=" + Quote(dir / "prn2.out") +
                                                    " " + Quote(FOLIOS_BINARY) + " \u65E5\u672C.txt < /dev/null",
                                                &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(refused, "folios: argument 1 (\"\u65E5\u672C.txt\") holds a character that code page 437 lacks\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "prn2.out"));
}

}  // namespace
