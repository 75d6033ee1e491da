// The code page the host speaks to the programs in (437 or 850): which Unicode character
// each byte stands for, which byte a character is, and the code page's upper case. The
// mapping is read from the C library's iconv once at start, never typed in; only the
// display glyphs of the control bytes, which no character set mapping holds, are the
// host's own. Names, the command tail, the console and the PDF printer use it.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::host {

inline constexpr int kDefaultCodePage = 437;

class CodePage {
public:
    // Code page 437 when Load is never called or fails.
    CodePage();

    // Reads code page `number` (437 or 850) from iconv. False when the number is not
    // one of the two or the C library lacks it; the page is then left as it was.
    bool Load(int number);
    int Number() const { return number; }

    // The character of a byte as the character set has it: ASCII as itself, 00h-1Fh
    // and 7Fh the C0 controls and DEL, 80h-FFh the code page's letters and signs.
    char32_t Character(uint8_t byte) const { return characters[byte]; }
    // The glyph a display or printer shows for the byte: as Character, except that
    // 01h-1Fh and 7Fh are the graphic characters the display adapter drew for them
    // (U+263A for 01h ... U+2302 for 7Fh); 00h stays NUL.
    char32_t Glyph(uint8_t byte) const;
    // The glyph in UTF-8, 1 to 3 bytes.
    std::string_view GlyphUtf8(uint8_t byte) const
    {
        return {glyphUtf8[byte].data(), glyphUtf8Length[byte]};
    }

    // The byte whose Character is `c`, or -1 when the code page lacks it.
    int ByteOf(char32_t c) const;
    // The byte of the Unicode upper case of the byte's character when the code page
    // holds that upper case; otherwise the byte itself (82h é -> 90h É in 437; a-z are
    // A-Z, and the rest of ASCII stays as it is).
    uint8_t Upper(uint8_t byte) const { return upper[byte]; }
    // Every byte of `bytes` upper-cased in place, as Upper does.
    void UpperAll(std::span<uint8_t> bytes) const
    {
        for (uint8_t& c : bytes)
            c = upper[c];
    }

    // Host text (UTF-8) in the code page, character by character. Each character the
    // code page lacks, and each byte that is not part of valid UTF-8, becomes
    // `replacement` and makes the result false. `out` is cleared first.
    bool FromUtf8(std::string_view utf8, std::string& out, char replacement = '_') const;
    // Code page bytes as UTF-8 by Character (so a name made of the code page's bytes
    // becomes the host name that FromUtf8 gives back). `out` is cleared first.
    void ToUtf8(std::span<const uint8_t> bytes, std::string& out) const;

    // The same two conversions into a fixed area, allocating nothing, for names, the
    // command tail and typed keys while a program runs.
    struct Conversion {
        size_t length = 0;      // bytes the whole text takes; only out.size() of them are written
        bool whole = true;      // no character was replaced
        bool validUtf8 = true;  // every byte belonged to valid UTF-8
    };
    Conversion FromUtf8(std::string_view utf8, std::span<uint8_t> out, char replacement = '_') const;
    // Returns the bytes the whole UTF-8 text takes; only out.size() of them are written.
    size_t ToUtf8(std::span<const uint8_t> bytes, std::span<char> out) const;

private:
    struct Entry {
        char32_t character;
        uint8_t byte;
    };
    struct Unread {};
    explicit CodePage(Unread) {}
    static std::optional<CodePage> ReadPage(int codePage);
    bool Read(int codePage);
    void BuildLookups();

    int number = kDefaultCodePage;
    std::array<char32_t, 256> characters{};
    std::array<uint8_t, 256> upper{};
    std::array<Entry, 256> byCharacter{};  // sorted by character, for ByteOf
    std::array<int16_t, 128> asciiByte{};   // ByteOf of the ASCII characters, which most names are
    std::array<std::array<char, 4>, 256> glyphUtf8{};
    std::array<uint8_t, 256> glyphUtf8Length{};
};

// The number named by ZDOS_CODEPAGE ("437", "850"); anything else is 0.
int CodePageNumber(std::string_view setting);

// Code page 437, for parts made without a machine's code page (tests, tools).
const CodePage& DefaultCodePage();

// The character set of the locale the environment names for characters (LC_ALL,
// LC_CTYPE, LANG): nl_langinfo(CODESET) after setlocale(LC_CTYPE, ""), "UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968" for the C and POSIX locales. A locale the system has
// not installed ("en_US.UTF-8" on a minimal system) still tells it by its name. The
// process's own locale is set back at once, so nothing else the C library does changes.
std::string EnvironmentCharacterSet();
// True when that character set is UTF-8.
bool EnvironmentLocaleIsUtf8();

// Text in the character set `set` (a locale's, as EnvironmentCharacterSet names it) as
// UTF-8, through iconv; false when a byte of it is no character of the set. A set iconv
// does not know is taken for UTF-8 (the text is copied). `utf8` is cleared first.
bool DecodeCharacterSet(std::string_view text, std::string_view set, std::string& utf8);
// Whether text in `set` is taken as UTF-8 as it is: UTF-8 itself, and the ASCII of the C
// and POSIX locales, under which file names and scripts' arguments are UTF-8 all the same.
bool TakenAsUtf8(std::string_view set);

// The console's bytes in a terminal's own character set, both ways. Each byte the
// console shows as a glyph becomes that glyph in the set (through iconv), or '?' where
// the set lacks it: a Latin-1 terminal gets the byte C9h for the 90h of É in code page
// 437, the C locale's ASCII a '?' for every byte from 80h up. Characters typed in the set
// come back as their byte in the code page. The host console makes one at start.
class TerminalCharset {
public:
    TerminalCharset() = default;
    ~TerminalCharset();
    TerminalCharset(const TerminalCharset&) = delete;
    TerminalCharset& operator=(const TerminalCharset&) = delete;

    // Makes the table of `page`'s glyphs in the set `set` names and opens the decoder of
    // typed characters. A set iconv does not know is taken as ASCII.
    void Open(const CodePage& page, std::string_view set);
    // The terminal's bytes for a code page byte's glyph: 1 to 8 bytes.
    std::string_view Shown(uint8_t byte) const { return {shown[byte].data(), shownLength[byte]}; }
    // A byte typed on the terminal: ASCII as itself; otherwise the code page byte of the
    // character it completes, or -1 while a character is incomplete and for bytes that
    // make no character or one the code page lacks (they are dropped).
    int Typed(uint8_t byte);

private:
    const CodePage* page = nullptr;
    iconv_t decoder = reinterpret_cast<iconv_t>(-1);
    std::array<std::array<char, 8>, 256> shown{};
    std::array<uint8_t, 256> shownLength{};
    std::array<char, 8> typed{};
    size_t typedLength = 0;
};

}  // namespace platform::host
