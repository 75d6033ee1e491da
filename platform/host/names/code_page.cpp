// The code page of code_page.h, read from iconv at start. Takes the code page number;
// the host's names, command tail, console and PDF printer call it.
#include "platform/host/names/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace platform::host {
namespace {

// What a display adapter drew for the control bytes 01h-1Fh and for 7Fh. A character
// set maps these bytes to controls, so no iconv table holds their pictures; they are
// the same for every code page of the machine.
constexpr std::array<char32_t, 32> kControlGlyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kDeleteGlyph = 0x2302;

// An iconv descriptor for one conversion, closed on every way out.
class Converter {
public:
    Converter(const char* to, const char* from) : cd(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (Valid())
            ::iconv_close(cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Valid() const { return cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of in as it can; in and out advance. Returns errno of the stop,
    // 0 when all of in was converted.
    int Convert(const char*& in, size_t& inLeft, char*& out, size_t& outLeft)
    {
        char* source = const_cast<char*>(in);
        const size_t result = ::iconv(cd, &source, &inLeft, &out, &outLeft);
        in = source;
        return result == static_cast<size_t>(-1) ? errno : 0;
    }
    void Reset() { ::iconv(cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd;
};

char32_t FromLittleEndian(const unsigned char* p)
{
    return static_cast<char32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The Unicode upper case of a character, by the C library's tables of a UTF-8 locale.
char32_t UnicodeUpper(char32_t c)
{
    static const locale_t utf8 = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l != static_cast<locale_t>(nullptr) ? l : ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
    }();
    if (utf8 == static_cast<locale_t>(nullptr))
        return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8));
}

// The one decoder of host text, opened once (at the first code page made) and reset
// before each text, so that converting a name or a key allocates nothing.
Converter& Utf8Decoder()
{
    thread_local Converter decoder("UTF-32LE", "UTF-8");
    return decoder;
}

// Stands for a byte that is not part of valid UTF-8.
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// Calls take(c) for each character of the UTF-8 text, and take(kNotUtf8) for each byte
// that does not belong to a valid character (which then stands for itself alone).
template <typename Take>
void Decode(std::string_view utf8, Take&& take)
{
    // Most names are ASCII, each byte its own character.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : utf8)
            take(static_cast<char32_t>(c));
        return;
    }
    Converter& decoder = Utf8Decoder();
    if (!decoder.Valid()) {
        // Without the C library's tables only ASCII is known.
        for (const char c : utf8)
            take(static_cast<unsigned char>(c) < 0x80 ? static_cast<char32_t>(c) : kNotUtf8);
        return;
    }
    decoder.Reset();
    const char* in = utf8.data();
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        unsigned char buffer[256];
        char* o = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof(buffer);
        const int stop = decoder.Convert(in, inLeft, o, outLeft);
        for (size_t i = 0; i + 4 <= sizeof(buffer) - outLeft; i += 4)
            take(FromLittleEndian(buffer + i));
        if (stop != 0 && stop != E2BIG && inLeft > 0) {
            take(kNotUtf8);
            ++in;
            --inLeft;
            decoder.Reset();
        }
    }
}

const char* IconvName(int number) { return number == 850 ? "IBM850" : "IBM437"; }

// UTF-8 of one character, by iconv as well, so that no encoder is written here.
size_t EncodeUtf8(Converter& toUtf8, char32_t c, std::array<char, 4>& out)
{
    const unsigned char source[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                     static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
    const char* in = reinterpret_cast<const char*>(source);
    size_t inLeft = sizeof(source);
    char* o = out.data();
    size_t outLeft = out.size();
    if (!toUtf8.Valid() || toUtf8.Convert(in, inLeft, o, outLeft) != 0) {
        out[0] = '?';
        return 1;
    }
    return out.size() - outLeft;
}

// The UTF-8 of all 256 characters in one call, cut by the length each character's value
// gives; false (and nothing kept) when one does not convert or the lengths disagree.
bool EncodeAllUtf8(Converter& toUtf8, const std::array<char32_t, 256>& characters,
                   std::array<std::array<char, 4>, 256>& utf8, std::array<uint8_t, 256>& lengths)
{
    if (!toUtf8.Valid())
        return false;
    std::array<unsigned char, 4 * 256> source{};
    std::array<uint8_t, 256> length{};
    size_t total = 0;
    for (size_t b = 0; b < characters.size(); ++b) {
        const char32_t c = characters[b];
        for (size_t i = 0; i < 4; ++i)
            source[4 * b + i] = static_cast<unsigned char>(c >> (8 * i));
        length[b] = static_cast<uint8_t>(c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
        total += length[b];
    }
    std::array<char, 4 * 256> all{};
    const char* in = reinterpret_cast<const char*>(source.data());
    size_t inLeft = source.size();
    char* out = all.data();
    size_t outLeft = all.size();
    if (toUtf8.Convert(in, inLeft, out, outLeft) != 0 || all.size() - outLeft != total)
        return false;
    for (size_t b = 0, at = 0; b < characters.size(); at += length[b], ++b) {
        std::copy_n(all.begin() + static_cast<ptrdiff_t>(at), length[b], utf8[b].begin());
        lengths[b] = length[b];
    }
    return true;
}

}  // namespace

CodePage::CodePage()
{
    (void)Utf8Decoder();
    if (!Load(kDefaultCodePage)) {
        // Without the C library's tables the bytes of ASCII are still themselves.
        for (size_t b = 0; b < characters.size(); ++b)
            characters[b] = b < 0x80 ? static_cast<char32_t>(b) : U'\uFFFD';
        BuildLookups();
    }
}

std::optional<CodePage> CodePage::ReadPage(int codePage)
{
    CodePage page(Unread{});
    if (!page.Read(codePage))
        return std::nullopt;
    page.number = codePage;
    page.BuildLookups();
    return page;
}

// Each page is read from iconv once a process (a start makes a page for the command
// tail and one for the machine); a page made or loaded after that is a copy.
bool CodePage::Load(int codePage)
{
    const std::optional<CodePage>* read = nullptr;
    if (codePage == 437) {
        static const std::optional<CodePage> page = ReadPage(437);
        read = &page;
    } else if (codePage == 850) {
        static const std::optional<CodePage> page = ReadPage(850);
        read = &page;
    }
    if (read == nullptr || !read->has_value())
        return false;
    *this = **read;
    return true;
}

bool CodePage::Read(int codePage)
{
    Converter fromPage("UTF-32LE", IconvName(codePage));
    if (!fromPage.Valid())
        return false;
    // All 256 bytes in one call: each byte of the page is one character, so the page is
    // read when the call takes every byte and gives 256 characters.
    std::array<char, 256> bytes{};
    for (size_t b = 0; b < bytes.size(); ++b)
        bytes[b] = static_cast<char>(b);
    std::array<unsigned char, 4 * 256> all{};
    const char* in = bytes.data();
    size_t inLeft = bytes.size();
    char* out = reinterpret_cast<char*>(all.data());
    size_t outLeft = all.size();
    if (fromPage.Convert(in, inLeft, out, outLeft) != 0 || inLeft != 0 || outLeft != 0)
        return false;
    std::array<char32_t, 256> read{};
    for (size_t b = 0; b < read.size(); ++b)
        read[b] = FromLittleEndian(&all[4 * b]);
    characters = read;
    return true;
}

void CodePage::BuildLookups()
{
    for (size_t b = 0; b < byCharacter.size(); ++b)
        byCharacter[b] = {characters[b], static_cast<uint8_t>(b)};
    std::sort(byCharacter.begin(), byCharacter.end(),
              [](const Entry& x, const Entry& y) { return x.character < y.character; });
    for (size_t c = 0; c < asciiByte.size(); ++c) {
        const auto it = std::lower_bound(byCharacter.begin(), byCharacter.end(), static_cast<char32_t>(c),
                                         [](const Entry& e, char32_t v) { return e.character < v; });
        asciiByte[c] = static_cast<int16_t>(it != byCharacter.end() && it->character == c ? it->byte : -1);
    }
    for (size_t b = 0; b < upper.size(); ++b) {
        const int up = ByteOf(UnicodeUpper(characters[b]));
        upper[b] = up >= 0 ? static_cast<uint8_t>(up) : static_cast<uint8_t>(b);
    }
    Converter toUtf8("UTF-8", "UTF-32LE");
    std::array<char32_t, 256> glyphs{};
    for (size_t b = 0; b < glyphs.size(); ++b)
        glyphs[b] = Glyph(static_cast<uint8_t>(b));
    if (!EncodeAllUtf8(toUtf8, glyphs, glyphUtf8, glyphUtf8Length)) {
        toUtf8.Reset();
        for (size_t b = 0; b < glyphUtf8.size(); ++b)
            glyphUtf8Length[b] = static_cast<uint8_t>(EncodeUtf8(toUtf8, glyphs[b], glyphUtf8[b]));
    }
}


char32_t CodePage::Glyph(uint8_t byte) const
{
    if (byte < kControlGlyphs.size())
        return kControlGlyphs[byte];
    if (byte == 0x7F)
        return kDeleteGlyph;
    return characters[byte];
}

int CodePage::ByteOf(char32_t c) const
{
    if (c < asciiByte.size())
        return asciiByte[c];
    const auto it = std::lower_bound(byCharacter.begin(), byCharacter.end(), c,
                                     [](const Entry& e, char32_t v) { return e.character < v; });
    return it != byCharacter.end() && it->character == c ? it->byte : -1;
}

bool CodePage::FromUtf8(std::string_view utf8, std::string& out, char replacement) const
{
    out.clear();
    bool whole = true;
    Decode(utf8, [&](char32_t c) {
        const int byte = c == kNotUtf8 ? -1 : ByteOf(c);
        whole = whole && byte >= 0;
        out.push_back(byte >= 0 ? static_cast<char>(byte) : replacement);
    });
    return whole;
}

CodePage::Conversion CodePage::FromUtf8(std::string_view utf8, std::span<uint8_t> out, char replacement) const
{
    Conversion result;
    Decode(utf8, [&](char32_t c) {
        const int byte = c == kNotUtf8 ? -1 : ByteOf(c);
        result.whole = result.whole && byte >= 0;
        result.validUtf8 = result.validUtf8 && c != kNotUtf8;
        if (result.length < out.size())
            out[result.length] = byte >= 0 ? static_cast<uint8_t>(byte) : static_cast<uint8_t>(replacement);
        ++result.length;
    });
    return result;
}

void CodePage::ToUtf8(std::span<const uint8_t> bytes, std::string& out) const
{
    out.clear();
    // From 80h up a byte's glyph is its character.
    for (const uint8_t b : bytes) {
        if (b < 0x80)
            out.push_back(static_cast<char>(b));
        else
            out.append(GlyphUtf8(b));
    }
}

size_t CodePage::ToUtf8(std::span<const uint8_t> bytes, std::span<char> out) const
{
    size_t length = 0;
    for (const uint8_t b : bytes) {
        const std::string_view utf8 = b < 0x80 ? std::string_view(reinterpret_cast<const char*>(&b), 1) : GlyphUtf8(b);
        for (const char c : utf8) {
            if (length < out.size())
                out[length] = c;
            ++length;
        }
    }
    return length;
}

int CodePageNumber(std::string_view setting)
{
    if (setting == "437")
        return 437;
    if (setting == "850")
        return 850;
    return 0;
}

const CodePage& DefaultCodePage()
{
    static const CodePage page;
    return page;
}

namespace {

// ASCII, the character set of the C and POSIX locales, as nl_langinfo names it.
constexpr const char* kAsciiSet = "ANSI_X3.4-1968";

// The set a locale's name gives after its '.' ("en_US.UTF-8", "de_DE.ISO-8859-1@euro"),
// for a locale the system has not installed.
std::string SetOfLocaleName(std::string_view name)
{
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return kAsciiSet;
    const std::string_view set = name.substr(dot + 1, name.find('@', dot) - dot - 1);
    return set.empty() ? std::string(kAsciiSet) : std::string(set);
}

}  // namespace

std::string EnvironmentCharacterSet()
{
    // The environment's locale is taken for as long as its CODESET is read, then the
    // process's own comes back, so that nothing else the C library does changes. (A
    // locale_t from newlocale would do the same, but glibc's newlocale loses the copy of
    // LOCPATH it makes.)
    const char* current = ::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    if (::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = ::nl_langinfo(CODESET);
        std::string set = codeset != nullptr && codeset[0] != '\0' ? codeset : kAsciiSet;
        ::setlocale(LC_CTYPE, saved.c_str());
        return set;
    }
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return SetOfLocaleName(value);
    }
    return kAsciiSet;
}

bool EnvironmentLocaleIsUtf8()
{
    const std::string set = EnvironmentCharacterSet();
    return ::strcasecmp(set.c_str(), "UTF-8") == 0 || ::strcasecmp(set.c_str(), "UTF8") == 0;
}

bool DecodeCharacterSet(std::string_view text, std::string_view set, std::string& utf8)
{
    utf8.clear();
    const std::string name(set);
    Converter decoder("UTF-8", name.c_str());
    if (!decoder.Valid()) {
        utf8 = text;
        return true;
    }
    // A byte of the set is at most 4 bytes of UTF-8 (a set of several bytes a character
    // takes fewer).
    utf8.resize(text.size() * 4);
    const char* in = text.data();
    size_t inLeft = text.size();
    char* out = utf8.data();
    size_t outLeft = utf8.size();
    const bool whole = decoder.Convert(in, inLeft, out, outLeft) == 0 && inLeft == 0;
    utf8.resize(utf8.size() - outLeft);
    if (!whole)
        utf8.clear();
    return whole;
}

bool TakenAsUtf8(std::string_view set)
{
    const std::string name(set);
    return ::strcasecmp(name.c_str(), "UTF-8") == 0 || ::strcasecmp(name.c_str(), "UTF8") == 0 || name == kAsciiSet;
}

TerminalCharset::~TerminalCharset()
{
    if (decoder != reinterpret_cast<iconv_t>(-1))
        ::iconv_close(decoder);
}

void TerminalCharset::Open(const CodePage& codePage, std::string_view set)
{
    page = &codePage;
    const std::string name(set);
    Converter known(name.c_str(), "UTF-32LE");
    Converter ascii(kAsciiSet, "UTF-32LE");
    Converter& toSet = known.Valid() ? known : ascii;
    for (size_t b = 0; b < shown.size(); ++b) {
        const char32_t glyph = codePage.Glyph(static_cast<uint8_t>(b));
        const unsigned char source[4] = {static_cast<unsigned char>(glyph), static_cast<unsigned char>(glyph >> 8),
                                         static_cast<unsigned char>(glyph >> 16),
                                         static_cast<unsigned char>(glyph >> 24)};
        const char* in = reinterpret_cast<const char*>(source);
        size_t inLeft = sizeof(source);
        char* out = shown[b].data();
        size_t outLeft = shown[b].size();
        toSet.Reset();
        if (!toSet.Valid() || toSet.Convert(in, inLeft, out, outLeft) != 0 || outLeft == shown[b].size()) {
            shown[b][0] = '?';
            outLeft = shown[b].size() - 1;
        }
        shownLength[b] = static_cast<uint8_t>(shown[b].size() - outLeft);
    }
    if (decoder != reinterpret_cast<iconv_t>(-1))
        ::iconv_close(decoder);
    decoder = ::iconv_open("UTF-32LE", known.Valid() ? name.c_str() : kAsciiSet);
    typedLength = 0;
}

int TerminalCharset::Typed(uint8_t byte)
{
    if (byte < 0x80) {
        typedLength = 0;  // a character left incomplete is dropped
        return byte;
    }
    if (decoder == reinterpret_cast<iconv_t>(-1) || page == nullptr)
        return -1;
    if (typedLength == typed.size())
        typedLength = 0;
    typed[typedLength++] = static_cast<char>(byte);
    for (;;) {
        unsigned char character[4];
        char* in = typed.data();
        size_t inLeft = typedLength;
        char* out = reinterpret_cast<char*>(character);
        size_t outLeft = sizeof(character);
        ::iconv(decoder, nullptr, nullptr, nullptr, nullptr);
        const size_t result = ::iconv(decoder, &in, &inLeft, &out, &outLeft);
        if (result != static_cast<size_t>(-1) && inLeft == 0 && outLeft == 0) {
            typedLength = 0;
            return page->ByteOf(FromLittleEndian(character));
        }
        if (result == static_cast<size_t>(-1) && errno == EINVAL)
            return -1;  // the character goes on in the next byte
        // No character: the last byte may still begin one of its own.
        if (typedLength == 1) {
            typedLength = 0;
            return -1;
        }
        typed[0] = static_cast<char>(byte);
        typedLength = 1;
    }
}

}  // namespace platform::host
