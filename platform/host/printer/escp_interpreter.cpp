// The ESC/P interpreter of escp_interpreter.h. Each byte moves the head, changes the
// mode or strikes; a code's parameters are gathered into a few bytes, and a bit image's
// columns pass through a small buffer to the sink as they come, so that no length a
// code claims makes it hold more.
#include "platform/host/printer/escp_interpreter.h"

#include <algorithm>

namespace platform::host {
namespace {

// The characters of an international set (ESC R n) in place of # $ @ [ \ ] ^ ` { | } ~.
constexpr std::array<uint8_t, kEscpNationalSlots> kNationalBytes = {'#', '$', '@', '[', '\\', ']',
                                                                    '^', '`', '{', '|', '}', '~'};
constexpr std::array<std::array<std::string_view, kEscpNationalSlots>, kEscpNationalSets> kNationalSets = {{
    {"#", "$", "@", "[", "\\", "]", "^", "`", "{", "|", "}", "~"},      // USA
    {"#", "$", "à", "°", "ç", "§", "^", "`", "é", "ù", "è", "¨"},       // France
    {"#", "$", "§", "Ä", "Ö", "Ü", "^", "`", "ä", "ö", "ü", "ß"},       // Germany
    {"£", "$", "@", "[", "\\", "]", "^", "`", "{", "|", "}", "~"},      // United Kingdom
    {"#", "$", "@", "Æ", "Ø", "Å", "^", "`", "æ", "ø", "å", "~"},       // Denmark I
    {"#", "¤", "É", "Ä", "Ö", "Å", "Ü", "é", "ä", "ö", "å", "ü"},       // Sweden
    {"#", "$", "@", "°", "\\", "é", "^", "ù", "à", "ò", "è", "ì"},      // Italy
    {"₧", "$", "@", "¡", "Ñ", "¿", "^", "`", "¨", "ñ", "}", "~"},       // Spain I
    {"#", "$", "@", "[", "¥", "]", "^", "`", "{", "|", "}", "~"},       // Japan
    {"#", "¤", "É", "Æ", "Ø", "Å", "Ü", "é", "æ", "ø", "å", "ü"},       // Norway
    {"#", "$", "É", "Æ", "Ø", "Å", "Ü", "é", "æ", "ø", "å", "ü"},       // Denmark II
    {"#", "$", "á", "¡", "Ñ", "¿", "é", "`", "í", "ñ", "ó", "ú"},       // Spain II
    {"#", "$", "á", "¡", "Ñ", "¿", "é", "ü", "í", "ñ", "ó", "ú"},       // Latin America
    {"#", "$", "@", "[", "₩", "]", "^", "`", "{", "|", "}", "~"},       // Korea
}};

constexpr uint8_t kEsc = 0x1B;

// The control bytes that neither strike nor move the head (and ESC, which begins a code).
bool ModeOnly(uint8_t byte)
{
    switch (byte) {
    case 0x00: case 0x07: case 0x0E: case 0x0F: case 0x11: case 0x12: case 0x13: case 0x14: case 0x18: case kEsc:
        return true;
    default:
        return false;
    }
}

// A switch's parameter: 1 or '1' on, 0 or '0' off; -1 for any other (ignored).
int Switch(uint8_t value)
{
    if (value == 0 || value == '0')
        return 0;
    if (value == 1 || value == '1')
        return 1;
    return -1;
}

// The column step of a bit-image density (ESC * m), in 1/720 inch; 0 for a mode the
// printers did not have.
int64_t ImageStep(int mode)
{
    switch (mode) {
    case 0: case 32: return 12;   // 60 dots per inch
    case 1: case 2: case 33: return 6;   // 120
    case 3: return 3;             // 240
    case 4: return 9;             // 80
    case 5: return 10;            // 72
    case 6: case 38: return 8;    // 90
    case 7: return 5;             // 144
    case 39: return 4;            // 180
    case 40: return 2;            // 360
    default: return 0;
    }
}

}  // namespace

std::string_view EscpNationalGlyph(uint16_t glyph)
{
    const int index = glyph - kEscpNational;
    if (index < 0 || index >= kEscpNationalSets * kEscpNationalSlots)
        return {};
    return kNationalSets[static_cast<size_t>(index / kEscpNationalSlots)][static_cast<size_t>(index % kEscpNationalSlots)];
}

EscpInterpreter::EscpInterpreter(EscpSink& sink, const EscpSetup& setup) : sink(sink), setup(setup) {}

void EscpInterpreter::Feed(std::span<const uint8_t> bytes)
{
    for (const uint8_t byte : bytes) {
        ++consumed;
        switch (state) {
        case State::Text:
            // A byte that strikes or moves the head starts a page, as on the plain print
            // head; a form feed then ends it. A code that only sets a mode (ESC @ after
            // the last form feed, DC2) starts none.
            pageOpen = pageOpen || !ModeOnly(byte);
            Text(byte);
            break;
        case State::Escape:
            command = byte;
            need = ParameterCount(byte);
            got = 0;
            state = State::Text;
            if (need > 0)
                state = State::Parameters;
            else
                Execute();
            break;
        case State::Parameters:
            parameters[static_cast<size_t>(got++)] = byte;
            if (got == need) {
                state = State::Text;
                Execute();
            }
            break;
        case State::TabStops:
            if (byte == 0) {
                state = State::Text;
                break;
            }
            parameters[0] = byte;
            ExecuteMore();
            break;
        case State::Image: ImageByte(byte); break;
        case State::Define: DefineByte(byte); break;
        case State::Skip:
            if (--skipLeft == 0)
                state = State::Text;
            break;
        }
    }
}

void EscpInterpreter::End()
{
    // Columns of an image of unknown end drawn as they came; anything else cut short
    // draws nothing.
    if (state == State::Image && imageDrawn) {
        imageUsed -= imageUsed % static_cast<size_t>(image.bytesPerColumn);
        FlushColumns();
    }
    state = State::Text;
    if (pageOpen)
        sink.EndSheet(true);
    pageOpen = false;
}

uint16_t EscpInterpreter::Glyph(uint8_t byte) const
{
    if (mode.national == 0)
        return byte;
    const auto slot = std::find(kNationalBytes.begin(), kNationalBytes.end(), byte);
    if (slot == kNationalBytes.end())
        return byte;
    return static_cast<uint16_t>(kEscpNational + mode.national * kEscpNationalSlots + (slot - kNationalBytes.begin()));
}

void EscpInterpreter::Text(uint8_t byte)
{
    if (byte < 0x20) {
        Control(byte);
    } else if (byte < 0x80 && mode.defined && isDefined[byte]) {
        PrintDefined(byte);
    } else if (byte < 0x80) {
        Print(Glyph(byte), mode.style);
    } else if (!mode.italicsTable) {
        // The graphics table: the code page's characters, 80h-9Fh among them.
        Print(byte, mode.style);
    } else if ((byte & 0x7F) < 0x20) {
        // The italics table's upper half repeats the lower: 80h-9Fh are control codes
        // (unless ESC 6 made them print, and the table has no glyphs for them).
        if (mode.upperControls)
            Control(byte & 0x7F);
    } else {
        Print(Glyph(byte & 0x7F), mode.style | kEscpItalic);
    }
}

void EscpInterpreter::Control(uint8_t byte)
{
    switch (byte) {
    case 0x08: {
        // In proportional mode back by the last character's own width, so that it can be
        // struck again over itself.
        const int64_t back = mode.proportional && lastAdvance > 0 ? lastAdvance : Advance();
        x = std::max(mode.leftMargin, x - back);
        break;
    }
    case 0x09: {
        const int64_t from = x;
        if (mode.defaultTabs) {
            const int64_t every = 8 * Pitch();
            x = mode.leftMargin + ((x - mode.leftMargin) / every + 1) * every;
        }
        for (int i = 0; !mode.defaultTabs && i < mode.tabCount && x == from; ++i)
            if (mode.tabs[static_cast<size_t>(i)] > x)
                x = mode.tabs[static_cast<size_t>(i)];
        break;
    }
    case 0x0A: NewLine(); break;
    case 0x0B: {
        // The next vertical tab stop; with none ahead (or none set), a line feed. (The
        // printers went on to the next page past the last stop; as a line feed the
        // pages stay the same whatever sheets the lines run onto.)
        const int64_t top = y;
        for (int i = 0; i < mode.verticalTabCount && y == top; ++i)
            if (mode.verticalTabs[static_cast<size_t>(i)] > y)
                Down(mode.verticalTabs[static_cast<size_t>(i)] - y);
        mode.oneLine = false;
        if (y == top)
            NewLine();
        break;
    }
    case 0x0C:
        sink.EndSheet(true);
        pageOpen = false;
        x = mode.leftMargin;
        y = 0;
        mode.oneLine = false;
        ForgetStrikes();
        break;
    case 0x0D: x = mode.leftMargin; break;
    case 0x0E: mode.oneLine = true; break;
    case 0x0F: mode.condensed = true; break;
    case 0x12: mode.condensed = false; break;
    case 0x14: mode.oneLine = false; break;
    case kEsc: state = State::Escape; break;
    default: break;  // NUL, BEL, CAN, DC1, DC3 and the rest leave no mark
    }
}

void EscpInterpreter::NewLine()
{
    mode.oneLine = false;
    Down(mode.lineSpacing);
}

void EscpInterpreter::Down(int64_t by) { y += by; }

int64_t EscpInterpreter::PageLength() const
{
    if (mode.formLength > 0 && setup.sheetLength > 0)
        return std::min(mode.formLength, setup.sheetLength);
    return mode.formLength > 0 ? mode.formLength : setup.sheetLength;
}

int64_t EscpInterpreter::PageBottom() const
{
    const int64_t length = PageLength();
    return mode.skip > 0 && mode.skip < length ? length - mode.skip : length;
}

// A page that runs on past its bottom goes on at the top of a new one; the break comes
// when ink is about to land, so that feeds that print nothing make no empty sheets.
void EscpInterpreter::FitOnSheet()
{
    while (PageLength() > 0 && y >= PageBottom())
        PageBreak();
}

void EscpInterpreter::PageBreak()
{
    sink.EndSheet(false);
    y = std::max<int64_t>(0, y - PageLength());
    ForgetStrikes();
}

void EscpInterpreter::ForgetStrikes()
{
    if (struckLow < struckHigh)
        std::fill(struck.begin() + struckLow, struck.begin() + struckHigh, uint16_t{0});
    struckLow = kStrikePlaces;
    struckHigh = 0;
}

int64_t EscpInterpreter::Pitch() const
{
    int64_t pitch = mode.elite ? 60 : mode.fifteen ? 48 : kEscpPica;
    // Double height has no condensed form: condensed waits until it ends.
    if (mode.condensed && !mode.doubleHeight)
        pitch = mode.elite ? 36 : mode.fifteen ? 48 : 42;  // 20 and 17.14 characters per inch
    return pitch + mode.extraSpace;
}

int64_t EscpInterpreter::Advance() const { return Pitch() * (mode.doubleWidth || mode.oneLine ? 2 : 1); }

// A proportional glyph is as wide as the face makes it at the printer's size, doubled by
// double width and narrowed as condensed narrows pica (42 of 72); elite and 15 per inch
// have no proportional form. ESC SP's room follows it as it follows a place.
int64_t EscpInterpreter::Advance(uint16_t glyph, int64_t& em) const
{
    em = 0;
    const EscpProportional* widths = setup.proportional;
    if (!mode.proportional || widths == nullptr || widths->em <= 0 || widths->widths[glyph] == 0)
        return Advance();
    int64_t times = mode.doubleWidth || mode.oneLine ? 2 : 1, over = 1;
    if (mode.condensed && !mode.doubleHeight) {
        times *= 42;
        over = kEscpPica;
    }
    em = std::max<int64_t>(1, widths->em * times / over);
    return std::max<int64_t>(1, widths->widths[glyph] * times / over) + mode.extraSpace;
}

void EscpInterpreter::Print(uint16_t glyph, uint8_t style)
{
    int64_t em = 0;
    const int64_t advance = Advance(glyph, em);
    lastAdvance = advance;
    // Double height has no super- or subscript form: they wait until it ends.
    if (mode.doubleHeight)
        style = static_cast<uint8_t>((style & ~(kEscpSuperscript | kEscpSubscript)) | kEscpDoubleHeight);
    // A right margin set by ESC Q sends a character that would pass it to the next line.
    if (mode.rightMargin > 0 && x + advance > mode.rightMargin && x > mode.leftMargin) {
        x = mode.leftMargin;
        NewLine();
    }
    if (glyph == ' ' && (style & kEscpUnderline) == 0) {
        x += advance;
        return;
    }
    FitOnSheet();
    if (y != struckY) {
        ForgetStrikes();
        struckY = y;
    }
    bool again = false;
    if (x >= 0 && x < kStrikePlaces) {
        uint16_t& place = struck[static_cast<size_t>(x)];
        if ((place & 0x7FFF) == glyph + 1) {
            if ((place & 0x8000) != 0) {  // struck twice already: no darker
                x += advance;
                return;
            }
            place |= 0x8000;
            again = true;
        } else {
            place = static_cast<uint16_t>(glyph + 1);
        }
        struckLow = std::min(struckLow, x);
        struckHigh = std::max(struckHigh, x + 1);
    }
    sink.Character({x, y, advance, glyph, style, again, em});
    x += advance;
}

int EscpInterpreter::ParameterCount(uint8_t code) const
{
    switch (code) {
    case '-': case 'W': case 'S': case 'p': case '!': case '3': case 'A': case '+': case 'J': case 'j':
    case 'N': case 'l': case 'Q': case 't': case 'R': case 'U': case 'x': case 'k': case 's': case 'i':
    case 'a': case 'r': case 'q': case 'w': case '/': case '%': case 'I': case 'm': case 'h': case 0x19:
    case ' ': case 'C': case 'b':
        return 1;
    case '$': case '\\': case 'e': case 'f': case '?': case 'c': case 'K': case 'L': case 'Y': case 'Z':
        return 2;
    case '*': case '^': case ':': case '&':
        return 3;
    default:
        return 0;  // a code of no parameters, or one the printer did not know: ESC and it
    }
}

void EscpInterpreter::Execute()
{
    const uint8_t p0 = parameters[0], p1 = parameters[1], p2 = parameters[2];
    const int64_t pair = p0 + 256 * int64_t{p1};
    const auto setStyle = [&](uint8_t bit, int on) {
        if (on >= 0)
            mode.style = static_cast<uint8_t>(on != 0 ? mode.style | bit : mode.style & ~bit);
    };
    switch (command) {
    case '@': mode = Mode{}; break;
    case 'E': setStyle(kEscpBold, 1); break;
    case 'F': setStyle(kEscpBold, 0); break;
    case 'G': setStyle(kEscpDoubleStrike, 1); break;
    case 'H': setStyle(kEscpDoubleStrike, 0); break;
    case '4': setStyle(kEscpItalic, 1); break;
    case '5': setStyle(kEscpItalic, 0); break;
    case '-': setStyle(kEscpUnderline, Switch(p0)); break;
    case 'S':
        if (Switch(p0) >= 0)
            mode.style = static_cast<uint8_t>((mode.style & ~(kEscpSuperscript | kEscpSubscript)) |
                                              (Switch(p0) == 0 ? kEscpSuperscript : kEscpSubscript));
        break;
    case 'T': mode.style = static_cast<uint8_t>(mode.style & ~(kEscpSuperscript | kEscpSubscript)); break;
    case 'P': mode.elite = mode.fifteen = false; break;
    case 'M': mode.elite = true; mode.fifteen = false; break;
    case 'g': mode.fifteen = true; mode.elite = false; break;
    case 0x0F: mode.condensed = true; break;
    case 0x0E: mode.oneLine = true; break;
    case 'W':
        if (Switch(p0) >= 0)
            mode.doubleWidth = Switch(p0) == 1;
        break;
    case '!':
        // The master select: elite, proportional, condensed, bold, double-strike, double
        // width, italic, underline, all at once.
        mode.elite = (p0 & 1) != 0;
        mode.proportional = (p0 & 2) != 0;
        mode.fifteen = false;
        mode.condensed = (p0 & 4) != 0;
        mode.doubleWidth = (p0 & 32) != 0;
        mode.style = static_cast<uint8_t>((mode.style & (kEscpSuperscript | kEscpSubscript)) |
                                          ((p0 & 8) != 0 ? kEscpBold : 0) | ((p0 & 16) != 0 ? kEscpDoubleStrike : 0) |
                                          ((p0 & 64) != 0 ? kEscpItalic : 0) | ((p0 & 128) != 0 ? kEscpUnderline : 0));
        break;
    case '0': mode.lineSpacing = kEscpUnitsY / 8; break;
    case '1': mode.lineSpacing = kEscpUnitsY * 7 / 72; break;
    case '2': mode.lineSpacing = kEscpLine; break;
    case '3': mode.lineSpacing = p0 * (kEscpUnitsY / 216); break;
    case 'A': mode.lineSpacing = p0 * (kEscpUnitsY / 72); break;
    case '+': mode.lineSpacing = p0 * (kEscpUnitsY / 360); break;
    case 'J': Down(p0 * (kEscpUnitsY / 216)); break;
    case 'j': y = std::max<int64_t>(0, y - p0 * (kEscpUnitsY / 216)); break;
    case 'C':
        if (got == 1 && p0 == 0) {  // ESC C 0 n: n inches
            need = 2;
            state = State::Parameters;
        } else if (got == 2) {
            if (p1 > 0)
                mode.formLength = p1 * kEscpUnitsY;
        } else if (p0 * mode.lineSpacing >= kEscpLine) {
            mode.formLength = p0 * mode.lineSpacing;
        }
        break;
    case 'N': mode.skip = p0 * mode.lineSpacing; break;
    case 'O': mode.skip = 0; break;
    case 'l': mode.leftMargin = p0 * Pitch(); break;
    case 'Q':
        if (p0 * Pitch() > mode.leftMargin)
            mode.rightMargin = p0 * Pitch();
        break;
    case 'D': case 'B': case 'b':
        // Tab stops follow, up to a NUL; ESC b's channel byte came first.
        if (command == 'D') {
            mode.defaultTabs = false;
            mode.tabCount = 0;
        } else if (command == 'B') {
            mode.verticalTabCount = 0;
        }
        state = State::TabStops;
        got = 0;
        break;
    case 'e': {
        // Tab stops every p1 places (p0 0) or lines (p0 1).
        if (p1 == 0)
            break;
        if (Switch(p0) == 0) {
            mode.defaultTabs = false;
            for (mode.tabCount = 0; mode.tabCount < 32; ++mode.tabCount)
                mode.tabs[static_cast<size_t>(mode.tabCount)] = mode.leftMargin + (mode.tabCount + 1) * p1 * Pitch();
        } else if (Switch(p0) == 1) {
            for (mode.verticalTabCount = 0; mode.verticalTabCount < 16; ++mode.verticalTabCount)
                mode.verticalTabs[static_cast<size_t>(mode.verticalTabCount)] = (mode.verticalTabCount + 1) * p1 * mode.lineSpacing;
        }
        break;
    }
    case 'f':
        if (Switch(p0) == 0)
            x += p1 * Advance();
        for (int i = 0; Switch(p0) == 1 && i < p1; ++i)
            NewLine();
        break;
    case '$':
        if (mode.rightMargin == 0 || mode.leftMargin + pair * 12 < mode.rightMargin)
            x = mode.leftMargin + pair * 12;  // 1/60 inch from the left margin
        break;
    case '\\': {
        const int64_t to = x + static_cast<int16_t>(pair) * 6;  // 1/120 inch, signed
        if (to >= mode.leftMargin && (mode.rightMargin == 0 || to < mode.rightMargin))
            x = to;
        break;
    }
    case ' ': mode.extraSpace = p0 * 6; break;
    case 'p':
        if (Switch(p0) >= 0)
            mode.proportional = Switch(p0) == 1;
        break;
    case 'w':
        if (Switch(p0) >= 0)
            mode.doubleHeight = Switch(p0) == 1;
        break;
    case 't':
        if (Switch(p0) >= 0)
            mode.italicsTable = Switch(p0) == 0;
        break;
    case 'R':
        if (p0 < kEscpNationalSets)
            mode.national = p0;
        break;
    case '6': mode.upperControls = false; break;
    case '7': mode.upperControls = true; break;
    case '?':
        if (p0 == 'K' || p0 == 'L' || p0 == 'Y' || p0 == 'Z')
            mode.imageModes[p0 == 'K' ? 0 : p0 == 'L' ? 1 : p0 == 'Y' ? 2 : 3] = p1;
        break;
    case 'K': StartImage(mode.imageModes[0], pair); break;
    case 'L': StartImage(mode.imageModes[1], pair); break;
    case 'Y': StartImage(mode.imageModes[2], pair); break;
    case 'Z': StartImage(mode.imageModes[3], pair); break;
    case '*': StartImage(p0, p1 + 256 * int64_t{p2}); break;
    case '^': StartNineDots(p0, p1 + 256 * int64_t{p2}); break;
    case '&':
        // Characters defined by the program, codes p1 to p2, an attribute and 11 bytes
        // each as on the 9-pin printers; codes past 7Fh are taken and not kept.
        if (p2 >= p1) {
            defineCode = p1;
            defineLast = p2;
            defineGot = 0;
            state = State::Define;
        }
        break;
    case '%':
        if (Switch(p0) >= 0)
            mode.defined = Switch(p0) == 1;
        break;
    default: break;  // known and without a mark on paper (ESC U, ESC x, ...) or unknown
    }
}

// One tab stop of ESC D, ESC B or ESC b.
void EscpInterpreter::ExecuteMore()
{
    const uint8_t n = parameters[0];
    if (command == 'D' && mode.tabCount < 32)
        mode.tabs[static_cast<size_t>(mode.tabCount++)] = mode.leftMargin + n * Pitch();
    else if (command == 'B' && mode.verticalTabCount < 16)
        mode.verticalTabs[static_cast<size_t>(mode.verticalTabCount++)] = n * mode.lineSpacing;
}

void EscpInterpreter::StartImage(int imageMode, int64_t columns)
{
    const bool wide = imageMode >= 32;
    BeginImage(ImageStep(imageMode), wide ? 24 : 8, wide ? 3 : 1, columns);
}

// ESC ^: nine dots a column in two bytes, at 60 (m 0) or 120 (m 1) dots per inch.
void EscpInterpreter::StartNineDots(int imageMode, int64_t columns)
{
    BeginImage(imageMode == 0 ? 12 : imageMode == 1 ? 6 : 0, 9, 2, columns);
}

void EscpInterpreter::BeginImage(int64_t step, int dots, int bytesPerColumn, int64_t columns)
{
    image.step = step;
    image.dots = dots;
    image.bytesPerColumn = bytesPerColumn;
    image.dotHeight = dots == 24 ? kEscpUnitsY / 180 : kEscpUnitsY / 72;
    imageLeft = columns * bytesPerColumn;
    if (imageLeft == 0)
        return;
    // A density the printers lacked still takes its bytes, and draws nothing; so does an
    // image whose bytes run past the end of a printout of known length.
    imageDrawn = step > 0 && (setup.printoutLength < 0 || imageLeft <= setup.printoutLength - consumed);
    if (!imageDrawn) {
        skipLeft = imageLeft;
        state = State::Skip;
        return;
    }
    pageOpen = true;
    FitOnSheet();
    image.x = x;
    image.y = y;
    imageUsed = 0;
    x += columns * step;
    state = State::Image;
}

void EscpInterpreter::ImageByte(uint8_t byte)
{
    imageBuffer[imageUsed++] = byte;
    --imageLeft;
    if (imageUsed == imageBuffer.size() || imageLeft == 0)
        FlushColumns();
    if (imageLeft == 0)
        state = State::Text;
}

void EscpInterpreter::DefineByte(uint8_t byte)
{
    if (defineCode < 0x80)
        defined[static_cast<size_t>(defineCode)][static_cast<size_t>(defineGot)] = byte;
    if (++defineGot < 12)
        return;
    if (defineCode < 0x80)
        isDefined[static_cast<size_t>(defineCode)] = true;
    defineGot = 0;
    if (++defineCode > defineLast)
        state = State::Text;
}

// A defined character as its columns of dots: a twelfth of its place a column (its
// twelfth column the space after it), 9-dot columns from the line's top whose top 8 or
// bottom 8 dots are the character's as its attribute names, twice as wide
// under double width and twice as tall under double height (on the same baseline); bold
// strikes the columns again half a column to the right, double-strike 1/216 inch lower,
// an underline is the place's rule. In proportional mode its place is its columns, from
// the first to the last its attribute gives.
void EscpInterpreter::PrintDefined(uint8_t code)
{
    const auto& character = defined[code];
    const int64_t wide = mode.doubleWidth || mode.oneLine ? 2 : 1;
    int64_t step = std::max<int64_t>(1, (Pitch() - mode.extraSpace) * wide / 12);
    int first = 0, last = 10;
    int64_t advance = Advance();
    if (mode.proportional && (character[0] & 0x0F) >= (character[0] >> 4 & 7)) {
        first = character[0] >> 4 & 7;
        last = std::min(character[0] & 0x0F, 10);
        step = 6 * wide;  // columns of 1/120 inch, as pica's
        advance = ((character[0] & 0x0F) - first + 1) * step + mode.extraSpace;
    }
    lastAdvance = advance;
    if (mode.rightMargin > 0 && x + advance > mode.rightMargin && x > mode.leftMargin) {
        x = mode.leftMargin;
        NewLine();
    }
    FitOnSheet();
    const bool top = (character[0] & 0x80) != 0;
    size_t used = 0;
    for (int column = first; column <= last; ++column) {
        const uint8_t b = character[static_cast<size_t>(column + 1)];
        definedColumns[used++] = top ? b : static_cast<uint8_t>(b >> 1);
        definedColumns[used++] = top ? 0 : static_cast<uint8_t>((b & 1) << 7);
    }
    EscpColumns dots;
    dots.step = step;
    dots.dots = 9;
    dots.bytesPerColumn = 2;
    dots.dotHeight = (kEscpUnitsY / 72) * (mode.doubleHeight ? 2 : 1);
    dots.x = x;
    // Double height keeps the baseline (the eighth pin's bottom): its top a line's
    // eight dots higher, but not above the page.
    dots.y = std::max<int64_t>(0, y - (mode.doubleHeight ? 8 * (kEscpUnitsY / 72) : 0));
    dots.bytes = std::span<const uint8_t>(definedColumns.data(), used);
    dots.character = true;
    if (used > 0) {
        sink.Columns(dots);
        if ((mode.style & kEscpBold) != 0) {
            dots.x = x + std::max<int64_t>(1, step / 2);
            sink.Columns(dots);
            dots.x = x;
        }
        // The second pass of double-strike, unless it would start past the page's end.
        dots.y += kEscpUnitsY / 216;
        if ((mode.style & kEscpDoubleStrike) != 0 && (PageLength() == 0 || dots.y < PageLength()))
            sink.Columns(dots);
    }
    if ((mode.style & kEscpUnderline) != 0)
        sink.Character({x, y, advance, ' ', kEscpUnderline, false, 0});
    x += advance;
}

void EscpInterpreter::FlushColumns()
{
    if (imageUsed == 0)
        return;
    image.bytes = std::span<const uint8_t>(imageBuffer.data(), imageUsed);
    sink.Columns(image);
    image.x += image.Columns() * image.step;
    imageUsed = 0;
}

}  // namespace platform::host
