// The control codes of the Epson-compatible 9-pin and 24-pin printers (ESC/P) as the
// PDF printer draws them: bytes in, drawing operations out (a character at a place in a
// style, a run of bit-image columns, the end of a page), with no drawing library, so
// that the codes can be tested and fuzzed alone. The PDF printer feeds it twice, once to
// measure the printout and once to draw it (escp_drawing.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform::host {

// Places are counted in 1/720 inch across and 1/1080 inch down: every pitch, line
// spacing and dot density of the codes is a whole number of them.
inline constexpr int64_t kEscpUnitsX = 720;
inline constexpr int64_t kEscpUnitsY = 1080;
// The height of a line of characters at the printer's own spacing (1/6 inch), and the
// width of a place at its own pitch (pica, 10 per inch).
inline constexpr int64_t kEscpLine = kEscpUnitsY / 6;
inline constexpr int64_t kEscpPica = kEscpUnitsX / 10;

// The style bits of a character.
enum EscpStyle : uint8_t {
    kEscpBold = 1,          // ESC E: each dot struck again a little to the right
    kEscpDoubleStrike = 2,  // ESC G: the line struck again a little lower
    kEscpItalic = 4,        // ESC 4, or the italics table's upper half
    kEscpUnderline = 8,     // ESC - 1
    kEscpSuperscript = 16,  // ESC S 0
    kEscpSubscript = 32,    // ESC S 1
    kEscpDoubleHeight = 64, // ESC w 1: twice as tall on the same baseline
};

// A glyph: 0-255 a byte of the code page (20h-7Eh as ASCII), or kEscpNational plus a
// character of an international set (EscpNationalGlyph).
inline constexpr uint16_t kEscpNational = 0x100;
inline constexpr int kEscpNationalSets = 14;
inline constexpr int kEscpNationalSlots = 12;
inline constexpr int kEscpGlyphs = kEscpNational + kEscpNationalSets * kEscpNationalSlots;
// The UTF-8 text of an international set's character (a glyph of kEscpNational and on).
std::string_view EscpNationalGlyph(uint16_t glyph);

struct EscpCharacter {
    int64_t x = 0;       // the place's left edge, from the left edge of the printable area
    int64_t y = 0;       // the top of the line, from the top of the page
    int64_t width = 0;   // the place's width (double width counted)
    uint16_t glyph = 0;  // a space only when it is underlined
    uint8_t style = 0;
    bool again = false;  // struck again where the same glyph lies: drawn bold by overstrike
    // In proportional mode, the width of the proportional face's em the glyph is drawn
    // at (its width then is its own advance, not a place); 0 at a pitch.
    int64_t em = 0;
};

// The proportional face's widths for ESC p 1, in 1/720 inch at the printer's own size
// (the em at which the monospaced face's advance is a pica place); made by the drawing
// from the face, so that both passes and the glyphs agree.
struct EscpProportional {
    int64_t em = 0;
    std::array<uint16_t, kEscpGlyphs> widths{};  // 0: the glyph keeps its pica place
};

// A run of bit-image columns: `columns` of `bytesPerColumn` bytes each, the top dot in
// the high bit of the first byte; 8, 9 (ESC ^, whose second byte holds only the ninth
// dot) or 24 dots.
struct EscpColumns {
    int64_t x = 0;
    int64_t y = 0;
    int64_t step = 0;       // across from one column to the next
    int64_t dotHeight = 0;  // down from one dot to the next
    int dots = 8;
    int bytesPerColumn = 1;
    std::span<const uint8_t> bytes;
    // The dots of a character the program defined (ESC &), not of a bit image.
    bool character = false;
    int64_t Columns() const { return static_cast<int64_t>(bytes.size()) / bytesPerColumn; }
};

class EscpSink {
public:
    virtual void Character(const EscpCharacter& character) = 0;
    virtual void Columns(const EscpColumns& columns) = 0;
    // The end of a sheet: at a form feed and at the end of the printout (`pageEnds`), or
    // where a page runs on past its sheet's bottom.
    virtual void EndSheet(bool pageEnds) = 0;

protected:
    ~EscpSink() = default;
};

struct EscpSetup {
    // The sheet's length; a page runs on onto a new sheet past it. 0: endless (measuring).
    int64_t sheetLength = 0;
    // The printout's length in bytes, when known: a bit image whose bytes run past it is
    // dropped whole. -1: unknown, and the columns are drawn as they come.
    int64_t printoutLength = -1;
    // The widths of proportional mode; none: its characters keep the pitch.
    const EscpProportional* proportional = nullptr;
};

class EscpInterpreter {
public:
    EscpInterpreter(EscpSink& sink, const EscpSetup& setup);
    void Feed(std::span<const uint8_t> bytes);
    // The end of the printout: a sequence cut short is dropped, an open page ended.
    void End();
    int64_t Consumed() const { return consumed; }

private:
    enum class State : uint8_t { Text, Escape, Parameters, TabStops, Image, Skip, Define };
    struct Mode {  // what ESC @ puts back
        uint8_t style = 0;
        bool elite = false, fifteen = false, condensed = false, doubleWidth = false, oneLine = false;
        bool proportional = false, doubleHeight = false;
        bool defined = false;  // ESC % 1: the characters the program defined
        bool italicsTable = false, upperControls = true;
        uint8_t national = 0;
        int64_t extraSpace = 0;
        int64_t lineSpacing = kEscpLine;
        int64_t formLength = 0;  // 0: the sheet's
        int64_t skip = 0;        // ESC N: the bottom margin
        int64_t leftMargin = 0, rightMargin = 0;  // 0 on the right: none
        bool defaultTabs = true;
        int tabCount = 0, verticalTabCount = 0;
        std::array<int64_t, 32> tabs{};
        std::array<int64_t, 16> verticalTabs{};
        std::array<uint8_t, 4> imageModes = {0, 1, 2, 3};  // ESC K, L, Y, Z (ESC ?)
    };

    void Text(uint8_t byte);
    void Control(uint8_t byte);
    void Print(uint16_t glyph, uint8_t style);
    void Execute();
    void ExecuteMore();
    void StartImage(int mode, int64_t columns);
    void StartNineDots(int mode, int64_t columns);
    void BeginImage(int64_t step, int dots, int bytesPerColumn, int64_t columns);
    void ImageByte(uint8_t byte);
    void DefineByte(uint8_t byte);
    void PrintDefined(uint8_t code);
    void FlushColumns();
    int ParameterCount(uint8_t command) const;
    void Down(int64_t by);
    void NewLine();
    void PageBreak();
    void FitOnSheet();
    void ForgetStrikes();
    int64_t Pitch() const;       // a place, double width left out
    int64_t Advance() const;     // a place as the head moves, double width counted
    // The room a glyph takes as the head moves past it (its own width in proportional
    // mode), and the em it is drawn at there (0 at a pitch).
    int64_t Advance(uint16_t glyph, int64_t& em) const;
    int64_t PageBottom() const;
    int64_t PageLength() const;
    uint16_t Glyph(uint8_t byte) const;

    EscpSink& sink;
    EscpSetup setup;
    Mode mode;
    State state = State::Text;
    bool pageOpen = false;
    int64_t consumed = 0;  // bytes of the printout so far
    int64_t x = 0, y = 0;
    int64_t lastAdvance = 0;  // the last character's room: BS goes back by it
    uint8_t command = 0;
    int need = 0, got = 0;
    std::array<uint8_t, 4> parameters{};
    int64_t skipLeft = 0;
    // The bit image under way.
    EscpColumns image;
    int64_t imageLeft = 0;  // its bytes still to come
    bool imageDrawn = false;
    size_t imageUsed = 0;
    std::array<uint8_t, 3 * 4096> imageBuffer{};
    // The characters the program defined the 9-pin way (ESC &): for each code an
    // attribute byte (bit 7 set: on the top 8 of the 9 pins, clear: on the bottom 8;
    // bits 6-4 and 3-0 the first and last columns in proportional mode) and 11 columns,
    // the top dot in the high bit; ESC @ keeps them, as the printers did.
    std::array<std::array<uint8_t, 12>, 128> defined{};
    std::array<bool, 128> isDefined{};
    int defineCode = 0, defineLast = 0, defineGot = 0;
    std::array<uint8_t, 2 * 11> definedColumns{};  // one drawn, as 9-dot columns
    // What the head struck on the line it is on, so that a glyph struck again at its own
    // place is drawn bold as a line printer's overstrike is (a glyph and 1 per 1/720
    // inch; the high bit once it was struck again).
    static constexpr int64_t kStrikePlaces = 1 << 15;
    std::array<uint16_t, kStrikePlaces> struck{};
    int64_t struckY = 0, struckLow = kStrikePlaces, struckHigh = 0;
};

// The measuring pass: how far right and how far down each page the ink reaches, counted
// in places of pica and lines of 1/6 inch (the pitch the PDF printer fits is chosen by
// them), and the printout's pages.
class EscpMeasure final : public EscpSink {
public:
    void Character(const EscpCharacter& c) override { Reach(c.x + c.width, c.y + kEscpLine); }
    void Columns(const EscpColumns& c) override { Reach(c.x + c.Columns() * c.step, c.y + c.dots * c.dotHeight); }
    void EndSheet(bool pageEnds) override
    {
        longest = std::max(longest, bottom);
        bottom = 0;
        pages += pageEnds ? 1 : 0;
    }
    int64_t Widest() const { return (right + kEscpPica - 1) / kEscpPica; }
    int64_t Longest() const { return (longest + kEscpLine - 1) / kEscpLine; }
    int64_t Pages() const { return pages; }

private:
    void Reach(int64_t toRight, int64_t toBottom)
    {
        right = std::max(right, toRight);
        bottom = std::max(bottom, toBottom);
    }
    int64_t right = 0, bottom = 0, longest = 0, pages = 0;
};

}  // namespace platform::host
