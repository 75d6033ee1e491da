// The code pages 437 and 850 as the host reads them from the C library: characters,
// the glyphs of the control bytes, upper case, the conversions from and to UTF-8, the
// setting's values and the locale test; and the command tail built in a code page.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/names/code_page.h"
#include "platform/host/run/command_tail.h"
#include "tests/support/escaped.h"

namespace {

using platform::host::CodePage;
using testing_support::Escaped;

CodePage Page(int number)
{
    CodePage page;
    EXPECT_TRUE(page.Load(number)) << number;
    return page;
}

TEST(CodePage, CharactersOfBothPagesComeFromTheCharacterSets)
{
    struct Case { int page; uint8_t byte; char32_t character; };
    constexpr Case cases[] = {
        {437, 'A', U'A'},        {437, 0x00, 0x0000},     {437, 0x01, 0x0001},  {437, 0x7F, 0x007F},
        {437, 0x81, U'\u00FC'},  {437, 0x82, U'\u00E9'},  {437, 0x90, U'\u00C9'}, {437, 0x9B, U'\u00A2'},
        {437, 0xB3, U'\u2502'},  {437, 0xE1, U'\u00DF'},  {437, 0xFF, U'\u00A0'},
        {850, 0x82, U'\u00E9'},  {850, 0x9B, U'\u00F8'},  {850, 0xB7, U'\u00C0'}, {850, 0xD5, U'\u0131'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << std::hex << int{c.byte});
        const CodePage page = Page(c.page);
        EXPECT_EQ(page.Number(), c.page);
        EXPECT_EQ(page.Character(c.byte), c.character);
        EXPECT_EQ(page.ByteOf(c.character), c.byte);
    }
    EXPECT_EQ(Page(437).ByteOf(U'\u4E2D'), -1);
    EXPECT_EQ(Page(437).ByteOf(U'\u263A'), -1);  // a glyph is no character of the page
}

TEST(CodePage, AnUnknownNumberLeavesThePageAsItWas)
{
    CodePage page = Page(850);
    EXPECT_FALSE(page.Load(852));
    EXPECT_FALSE(page.Load(0));
    EXPECT_EQ(page.Number(), 850);
    EXPECT_EQ(page.Character(0xB7), U'\u00C0');
    EXPECT_EQ(CodePage().Number(), 437);
}

TEST(CodePage, ControlBytesShowTheDisplaysGlyphs)
{
    const CodePage page = Page(437);
    EXPECT_EQ(page.Glyph(0x00), 0u);
    EXPECT_EQ(page.Glyph(0x01), U'\u263A');
    EXPECT_EQ(page.Glyph(0x07), U'\u2022');
    EXPECT_EQ(page.Glyph(0x1F), U'\u25BC');
    EXPECT_EQ(page.Glyph(0x7F), U'\u2302');
    EXPECT_EQ(page.Glyph(0x82), U'\u00E9');
    EXPECT_EQ(page.GlyphUtf8(0x01), "\u263A");
    EXPECT_EQ(page.GlyphUtf8(0x41), "A");
    EXPECT_EQ(page.GlyphUtf8(0x82), "\u00E9");
    EXPECT_EQ(page.GlyphUtf8(0xDB), "\u2588");
    EXPECT_EQ(page.GlyphUtf8(0x00), std::string(1, '\0'));
}

TEST(CodePage, UpperCaseIsUnicodesWhereThePageHoldsIt)
{
    struct Case { int page; uint8_t byte; uint8_t upper; };
    constexpr Case cases[] = {
        {437, 'a', 'A'},   {437, 'Z', 'Z'},   {437, '1', '1'},
        {437, 0x82, 0x90}, {437, 0x81, 0x9A}, {437, 0x90, 0x90},  // é -> É, ü -> Ü, É stays
        {437, 0x85, 0x85}, {437, 0x98, 0x98}, {437, 0xE6, 0xE6},  // à, ÿ, µ: no upper case in 437
        {437, 0xE1, 0xE1}, {437, 0xB3, 0xB3},                     // ß has none of one character; │ none
        {850, 0x85, 0xB7}, {850, 0x9B, 0x9D}, {850, 0x96, 0xEA},  // à -> À, ø -> Ø, û -> Û
        {850, 0xD5, 'I'},  {850, 0x98, 0x98},                     // dotless ı -> I; ÿ stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << std::hex << int{c.byte});
        EXPECT_EQ(Page(c.page).Upper(c.byte), c.upper);
    }
}

TEST(CodePage, FromUtf8ReplacesWhatThePageLacksAndWhatIsNotUtf8)
{
    struct Case { std::string_view utf8; std::string_view bytes; bool whole; bool valid; };
    const Case cases[] = {
        {"readme.txt", "readme.txt", true, true},
        {"caf\u00E9.txt", "caf\x82.txt", true, true},
        {"\u2502\u00A0", "\xB3\xFF", true, true},
        {"\u65E5\u672C.txt", "__.txt", false, true},  // two characters, one '_' each
        {"caf\xE9.txt", "caf_.txt", false, false},      // Latin-1, not UTF-8
        {"caf\xC3", "caf_", false, false},              // cut short at the end
        {"\xC3\x28", "_(", false, false},               // a lead byte without its continuation
        {"\xED\xA0\x80", "___", false, false},          // a surrogate is no character
        {"\xC0\xAF", "__", false, false},               // an overlong '/'
        {"", "", true, true},
    };
    const CodePage page = Page(437);
    for (const auto& c : cases) {
        SCOPED_TRACE(Escaped(c.utf8));
        std::string text;
        EXPECT_EQ(page.FromUtf8(c.utf8, text), c.whole);
        EXPECT_EQ(text, c.bytes) << Escaped(text);
        std::array<uint8_t, 32> fixed{};
        const CodePage::Conversion converted = page.FromUtf8(c.utf8, fixed);
        EXPECT_EQ(std::string(fixed.begin(), fixed.begin() + static_cast<long>(converted.length)), c.bytes);
        EXPECT_EQ(converted.whole, c.whole);
        EXPECT_EQ(converted.validUtf8, c.valid);
    }
    // A text longer than the area: only the area is written, the whole length is told.
    std::array<uint8_t, 3> small{};
    const CodePage::Conversion cut = page.FromUtf8("caf\u00E9s", small);
    EXPECT_EQ(cut.length, 5u);
    EXPECT_EQ(std::string(small.begin(), small.end()), "caf");
    EXPECT_TRUE(cut.whole);
}

TEST(CodePage, EveryCharacterFromSpaceUpComesBackThroughUtf8)
{
    for (int number : {437, 850}) {
        const CodePage page = Page(number);
        for (int b = 0x20; b <= 0xFF; ++b) {
            if (b == 0x7F)
                continue;
            SCOPED_TRACE(testing::Message() << number << " " << std::hex << b);
            const uint8_t byte = static_cast<uint8_t>(b);
            std::string utf8;
            page.ToUtf8({&byte, 1}, utf8);
            std::array<char, 4> fixed{};
            ASSERT_EQ(page.ToUtf8({&byte, 1}, fixed), utf8.size());
            EXPECT_EQ(std::string(fixed.data(), utf8.size()), utf8);
            std::string back;
            ASSERT_TRUE(page.FromUtf8(utf8, back));
            EXPECT_EQ(back, std::string(1, static_cast<char>(byte)));
        }
    }
    // An area too small is never overrun, and the whole length is told.
    const uint8_t name[] = {'C', 'A', 'F', 0x90};
    std::array<char, 4> area{};
    EXPECT_EQ(Page(437).ToUtf8(name, area), 5u);
    EXPECT_EQ(std::string(area.data(), 4), "CAF\xC3");
}

TEST(CodePage, SettingValues)
{
    EXPECT_EQ(platform::host::CodePageNumber("437"), 437);
    EXPECT_EQ(platform::host::CodePageNumber("850"), 850);
    for (std::string_view bad : {"", "852", "0437", "437 ", "cp437", "IBM850"})
        EXPECT_EQ(platform::host::CodePageNumber(bad), 0) << bad;
}

// Sets the three locale variables for one test and puts them back afterwards.
class LocaleVariables : public testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (const char* v = ::getenv(kNames[i]))
                saved[i] = v;
            ::unsetenv(kNames[i]);
        }
    }
    void TearDown() override
    {
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (saved[i])
                ::setenv(kNames[i], saved[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }
    static constexpr std::array<const char*, 3> kNames = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::array<std::optional<std::string>, 3> saved;
};

TEST_F(LocaleVariables, TheLocaleOfTheEnvironmentDecidesUtf8)
{
    using platform::host::EnvironmentLocaleIsUtf8;
    EXPECT_FALSE(EnvironmentLocaleIsUtf8());  // nothing set: the C locale
    ::setenv("LANG", "C.UTF-8", 1);
    EXPECT_TRUE(EnvironmentLocaleIsUtf8());
    ::setenv("LC_CTYPE", "C", 1);  // the character type setting comes before LANG
    EXPECT_FALSE(EnvironmentLocaleIsUtf8());
    ::setenv("LC_ALL", "C.UTF-8", 1);  // and LC_ALL before both
    EXPECT_TRUE(EnvironmentLocaleIsUtf8());
    // A locale the system has not installed still tells by its name.
    ::setenv("LC_ALL", "xx_NO.utf8", 1);
    EXPECT_TRUE(EnvironmentLocaleIsUtf8());
    ::setenv("LC_ALL", "xx_NO.ISO-8859-1", 1);
    EXPECT_FALSE(EnvironmentLocaleIsUtf8());
}

TEST_F(LocaleVariables, TheCharacterSetIsTheLocalesOrTheOneItsNameTells)
{
    using platform::host::EnvironmentCharacterSet;
    EXPECT_EQ(EnvironmentCharacterSet(), "ANSI_X3.4-1968");  // nothing set: the C locale
    ::setenv("LC_ALL", "POSIX", 1);
    EXPECT_EQ(EnvironmentCharacterSet(), "ANSI_X3.4-1968");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(EnvironmentCharacterSet(), "UTF-8");
    ::setenv("LC_ALL", "xx_NO.ISO-8859-15@euro", 1);  // not installed
    EXPECT_EQ(EnvironmentCharacterSet(), "ISO-8859-15");
    ::setenv("LC_ALL", "xx_NO", 1);
    EXPECT_EQ(EnvironmentCharacterSet(), "ANSI_X3.4-1968");
}

// Each glyph byte in the terminal's own set, '?' where the set lacks the glyph.
TEST(TerminalCharset, ShowsEachGlyphInTheSetOrAsAQuestionMark)
{
    struct Case { int page; const char* set; uint8_t byte; std::string shown; };
    const Case cases[] = {
        {437, "UTF-8", 0x90, "\u00C9"},        {437, "UTF-8", 0x01, "\u263A"},
        {437, "UTF-8", 0xB3, "\u2502"},        {850, "UTF-8", 0x9B, "\u00F8"},
        {437, "ISO-8859-1", 0x90, "\xC9"},     {437, "ISO-8859-1", 0x82, "\xE9"},
        {437, "ISO-8859-1", 0xFF, "\xA0"},     {437, "ISO-8859-1", 0xB3, "?"},
        {437, "ISO-8859-1", 0x01, "?"},         {437, "ISO-8859-1", 0x14, "\xB6"},  // the pilcrow glyph
        {850, "ISO-8859-1", 0xB7, "\xC0"},     {437, "ISO-8859-15", 0x82, "\xE9"},
        {437, "ANSI_X3.4-1968", 0x82, "?"},     {437, "ANSI_X3.4-1968", 0x01, "?"},
        {437, "KOI8-R", 0xB3, "\x81"},         {437, "no such set", 0x82, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << c.set << " " << int(c.byte));
        platform::host::TerminalCharset terminal;
        const CodePage page = Page(c.page);
        terminal.Open(page, c.set);
        EXPECT_EQ(Escaped(std::string(terminal.Shown(c.byte))), Escaped(c.shown));
    }
    // On a UTF-8 terminal every byte is shown as today: its glyph's UTF-8 (converted glyph
    // by glyph there, the page's all 256 at once).
    for (const int number : {437, 850}) {
        platform::host::TerminalCharset utf8;
        const CodePage page = Page(number);
        utf8.Open(page, "UTF-8");
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(utf8.Shown(static_cast<uint8_t>(b)), page.GlyphUtf8(static_cast<uint8_t>(b))) << number << " " << b;
    }
}

// Typed bytes of the set come back as one code page byte per character, or not at all.
TEST(TerminalCharset, TypedCharactersArriveAsTheirCodePageByte)
{
    struct Case { const char* set; std::string typed; std::vector<int> keys; };
    const Case cases[] = {
        {"ISO-8859-1", "\xE9x\xC9", {0x82, 'x', 0x90}},
        {"ISO-8859-1", "\xF0", {}},  // eth: not in code page 437
        {"UTF-8", "\xC3\xA9", {0x82}},
        {"UTF-8", "\xC3q\xA9\xE6\x97\xA5", {'q'}},  // an incomplete lead, a stray byte, a CJK character
        {"UTF-8", "\xC3\xC3\xA9", {0x82}},  // a lead byte begins a character anew
        {"ANSI_X3.4-1968", "\xE9x", {'x'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " " << Escaped(c.typed));
        platform::host::TerminalCharset terminal;
        const CodePage page = Page(437);
        terminal.Open(page, c.set);
        std::vector<int> keys;
        for (const char byte : c.typed) {
            const int key = terminal.Typed(static_cast<uint8_t>(byte));
            if (key >= 0)
                keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys);
    }
}

// The tail as the program sees it: its text with the CR.
std::string TailText(const platform::CommandTail& tail)
{
    return std::string(tail.text.begin(), tail.text.begin() + tail.length + 1);
}

// Arguments are in the locale's character set; UTF-8 and ASCII (the C locale) are taken
// as UTF-8, as a set iconv does not know.
TEST(CommandTailInCodePage, ArgumentsComeFromTheLocalesCharacterSet)
{
    using platform::host::TailStatus;
    struct Case { const char* set; std::vector<std::string> args; TailStatus status; std::string text; size_t argument; };
    const Case cases[] = {
        {"ISO-8859-1", {"caf\xE9.txt"}, TailStatus::Built, "caf\x82.txt\r", 0},
        {"ISO-8859-1", {"a", "\xC9t\xE9 \xA3"}, TailStatus::Built, "a \"\x90t\x82 \x9C\"\r", 0},
        // Eth is Latin-1's F0h, which code page 437 lacks.
        {"ISO-8859-1", {"ok", "\xF0"}, TailStatus::NotInCodePage, "", 1},
        // UTF-8 read as Latin-1 is two characters, Ã and ©, which 437 lacks.
        {"ISO-8859-1", {"caf\u00E9"}, TailStatus::NotInCodePage, "", 0},
        // Greek alpha (E1h) is 437's E0h; FFh is no character of ISO-8859-7.
        {"ISO-8859-7", {"\xE1"}, TailStatus::Built, "\xE0\r", 0},
        {"ISO-8859-7", {"ok", "\xFF.txt"}, TailStatus::NotInSet, "", 1},
        {"UTF-8", {"caf\u00E9"}, TailStatus::Built, "caf\x82\r", 0},
        {"UTF-8", {"caf\xE9"}, TailStatus::NotUtf8, "", 0},
        {"ANSI_X3.4-1968", {"caf\u00E9"}, TailStatus::Built, "caf\x82\r", 0},
        {"NO-SUCH-SET", {"caf\u00E9"}, TailStatus::Built, "caf\x82\r", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " " << Escaped(c.args.back()));
        std::vector<const char*> argv;
        for (const auto& a : c.args)
            argv.push_back(a.c_str());
        platform::CommandTail tail;
        const platform::host::TailOutcome outcome = platform::host::BuildCommandTail(argv, Page(437), tail, c.set);
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == TailStatus::Built)
            EXPECT_EQ(TailText(tail), c.text) << Escaped(TailText(tail));
        else
            EXPECT_EQ(outcome.argument, c.argument);
    }
}

TEST(CommandTailInCodePage, ArgumentsArriveInTheCodePageAndCountItsBytes)
{
    using platform::host::TailStatus;
    struct Case {
        int page;
        std::vector<std::string> args;
        TailStatus status;
        std::string text;  // for Built
        size_t needed;
        size_t argument;   // for a refusal
    };
    const std::string e = "\u00E9";
    std::string manyE, oneMoreE;
    for (int i = 0; i < 126; ++i)
        manyE += e;
    oneMoreE = manyE + e;
    const Case cases[] = {
        {437, {"caf\u00E9.txt"}, TailStatus::Built, "caf\x82.txt\r", 8, 0},
        {437, {"/nln", "\u00E0 la \"carte\"", "x"}, TailStatus::Built, "/nln \"\x85 la \"\"carte\"\"\" x\r", 23, 0},
        {850, {"\u00C0.txt"}, TailStatus::Built, "\xB7.txt\r", 5, 0},
        {437, {manyE}, TailStatus::Built, std::string(126, '\x82') + "\r", 126, 0},
        {437, {oneMoreE}, TailStatus::TooLong, "", 127, 0},
        {437, {std::string(100, 'x'), manyE}, TailStatus::TooLong, "", 227, 0},
        {437, {"ok", "\u65E5\u672C.txt"}, TailStatus::NotInCodePage, "", 0, 1},
        {850, {"\u2591"}, TailStatus::Built, "\xB0\r", 1, 0},
        {850, {"\u2556"}, TailStatus::NotInCodePage, "", 0, 0},  // in 437 only
        {437, {"caf\xE9.txt", "\u65E5"}, TailStatus::NotUtf8, "", 0, 0},
        // A refused character is told even when the line is too long as well.
        {437, {std::string(200, 'x'), "\u65E5"}, TailStatus::NotInCodePage, "", 0, 1},
        // A CR would end the tail inside the argument.
        {437, {"a.txt\rjunk"}, TailStatus::HoldsReturn, "", 0, 0},
        {437, {"/nln", "a.txt\r"}, TailStatus::HoldsReturn, "", 0, 1},
        {437, {"x", std::string(200, 'x') + "\r"}, TailStatus::HoldsReturn, "", 0, 1},
        {437, {"a\nb"}, TailStatus::Built, "a\nb\r", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << Escaped(c.args.back()));
        const CodePage page = Page(c.page);
        std::vector<const char*> argv;
        for (const auto& a : c.args)
            argv.push_back(a.c_str());
        platform::CommandTail tail;
        const platform::host::TailOutcome outcome = platform::host::BuildCommandTail(argv, page, tail);
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == TailStatus::Built || c.status == TailStatus::TooLong) {
            EXPECT_EQ(outcome.needed, c.needed);
        }
        if (c.status == TailStatus::Built) {
            EXPECT_EQ(TailText(tail), c.text) << Escaped(TailText(tail));
        } else {
            EXPECT_EQ(tail.length, 0);
            EXPECT_EQ(tail.text[0], '\r');
        }
        if (c.status == TailStatus::NotInCodePage || c.status == TailStatus::NotUtf8 ||
            c.status == TailStatus::HoldsReturn) {
            EXPECT_EQ(outcome.argument, c.argument);
        }
    }
}

}  // namespace
