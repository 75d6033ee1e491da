// The cairo drawing of escp_drawing.h. Characters of one size and slant are gathered and
// shown together; each run of bit-image columns becomes one small stencil mask, painted
// with nearest-neighbour sampling so that its dots stay square at their density.
#include "platform/host/printer/escp_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace platform::host {
namespace {

struct CairoOwner {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
    void operator()(cairo_scaled_font_t* f) const { cairo_scaled_font_destroy(f); }
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
template <typename T>
using CairoOwned = std::unique_ptr<T, CairoOwner>;

// A character struck again is drawn this far to the right (at most an eighth of its
// place), and a double-strike line this far lower, as the printer's second pass of its
// pins thickened the strokes.
constexpr double kStrikeOffset = 0.4;
// Super- and subscripts are two thirds the size, raised or lowered.
constexpr double kScript = 2.0 / 3;
// The slant of italics, and where an underline lies below the baseline and how thick.
constexpr double kSlant = 0.22;
constexpr double kUnderlineDrop = 0.12;
constexpr double kUnderlineThickness = 0.06;
// The sheet's dots are kept at 360 an inch (5 a point), the finest density of the codes,
// over at most 17 inches each way (a bitmap of at most 4.7 MB).
constexpr double kDotsPerPoint = 5;
constexpr int64_t kMostDots = 17 * 360;

CairoOwned<cairo_font_options_t> UnhintedOptions()
{
    CairoOwned<cairo_font_options_t> options(cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    return options;
}

}  // namespace

namespace {

CairoOwned<cairo_scaled_font_t> UnitFont(cairo_font_face_t* face)
{
    cairo_matrix_t unit, identity;
    cairo_matrix_init_identity(&unit);
    cairo_matrix_init_identity(&identity);
    const auto options = UnhintedOptions();
    return CairoOwned<cairo_scaled_font_t>(cairo_scaled_font_create(face, &unit, &identity, options.get()));
}

// The face's glyph index for each glyph of the interpreter from `first` on: ASCII as
// itself, 7Fh-FFh as the code page's characters, the international sets' characters as
// theirs.
void GlyphIndexes(cairo_scaled_font_t* font, const CodePage& page, std::array<unsigned long, kEscpGlyphs>& indexes,
                  int first = 0x21)
{
    for (int glyph = first; glyph < kEscpGlyphs; ++glyph) {
        const char ascii = static_cast<char>(glyph);
        const std::string_view text = glyph < 0x7F    ? std::string_view(&ascii, 1)
                                      : glyph < 0x100 ? page.GlyphUtf8(static_cast<uint8_t>(glyph))
                                                      : EscpNationalGlyph(static_cast<uint16_t>(glyph));
        cairo_glyph_t* found = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.data(), static_cast<int>(text.size()), &found,
                                             &count, nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS && count > 0)
            indexes[static_cast<size_t>(glyph)] = found[0].index;
        cairo_glyph_free(found);
    }
}

void GlyphIndexes(cairo_font_face_t* face, const CodePage& page, std::array<unsigned long, kEscpGlyphs>& indexes)
{
    if (face != nullptr)
        GlyphIndexes(UnitFont(face).get(), page, indexes);
}

}  // namespace

EscpProportional EscpProportionalWidths(cairo_font_face_t* face, const CodePage& page, double advanceEm)
{
    EscpProportional proportional;
    if (face == nullptr || advanceEm <= 0)
        return proportional;
    const auto font = UnitFont(face);
    if (cairo_scaled_font_status(font.get()) != CAIRO_STATUS_SUCCESS)
        return proportional;
    std::array<unsigned long, kEscpGlyphs> indexes{};
    GlyphIndexes(font.get(), page, indexes, 0x20);
    const double em = static_cast<double>(kEscpPica) / advanceEm;
    proportional.em = std::lround(em);
    for (int glyph = 0x20; glyph < kEscpGlyphs; ++glyph) {
        const unsigned long index = indexes[static_cast<size_t>(glyph)];
        if (index == 0)
            continue;
        cairo_glyph_t probe = {index, 0, 0};
        cairo_text_extents_t extents{};
        cairo_scaled_font_glyph_extents(font.get(), &probe, 1, &extents);
        if (extents.x_advance > 0)
            proportional.widths[static_cast<size_t>(glyph)] =
                static_cast<uint16_t>(std::clamp<long>(std::lround(extents.x_advance * em), 1, 4 * kEscpPica));
    }
    return proportional;
}

EscpDrawer::EscpDrawer(cairo_t* cr, const EscpFaces& faces, const CodePage& page, const EscpLayout& layout,
                       RenderWatch* watch)
    : cr(cr), layout(layout), watch(watch), faces(faces)
{
    GlyphIndexes(faces.regular, page, indexes);
    GlyphIndexes(faces.bold, page, boldIndexes);
    GlyphIndexes(faces.proportional, page, proportionalIndexes);
    GlyphIndexes(faces.proportionalBold, page, proportionalBoldIndexes);
    const int64_t width = std::lround(layout.width * kDotsPerPoint);
    const int64_t rows = std::lround(layout.height * kDotsPerPoint);
    if (width > 0 && rows > 0 && width <= kMostDots && rows <= kMostDots) {
        dotWidth = width;
        dotRows = rows;
        dotStride = cairo_format_stride_for_width(CAIRO_FORMAT_A1, static_cast<int>(width)) / 4;
        dotBits.assign(static_cast<size_t>(dotStride * dotRows), 0);
        scratch.assign(static_cast<size_t>(dotStride), 0);
        inkTop = dotRows;
    }
    cairo_set_font_options(cr, UnhintedOptions().get());
    cairo_set_source_rgb(cr, 0, 0, 0);
}

void EscpDrawer::Character(const EscpCharacter& c)
{
    if (stopped)
        return;
    const double advance = static_cast<double>(c.width) * layout.scaleX;
    const double x = layout.left + static_cast<double>(c.x) * layout.scaleX;
    // Cut at the right edge, as the plain printer cuts a line, never wrapped.
    if (c.x < 0 || x + advance > layout.left + layout.width + 1e-6)
        return;
    const double h = layout.glyphHeight;
    double baseline = layout.top + static_cast<double>(c.y) * layout.scaleY + layout.baselineDrop;
    if ((c.style & kEscpUnderline) != 0)
        Underline(x, x + advance, baseline + kUnderlineDrop * h, std::max(0.3, kUnderlineThickness * h));
    if (c.glyph == ' ')
        return;
    // At a pitch the glyph fills its place; in proportional mode it is drawn at its em
    // and advances by its own width. Double height doubles it upwards from the baseline.
    const bool proportional = c.em > 0 && faces.proportional != nullptr;
    double width = proportional ? static_cast<double>(c.em) * layout.scaleX : advance / layout.advanceEm, height = h;
    if ((c.style & kEscpDoubleHeight) != 0)
        height *= 2;
    if ((c.style & (kEscpSuperscript | kEscpSubscript)) != 0) {
        width *= kScript;
        height *= kScript;
        baseline += (c.style & kEscpSuperscript) != 0 ? -0.3 * h : 0.1 * h;
    }
    cairo_font_face_t* const bold = proportional ? faces.proportionalBold : faces.bold;
    const bool heavy = (c.style & (kEscpBold | kEscpDoubleStrike)) != 0 && bold != nullptr;
    SetFont(heavy ? bold : proportional ? faces.proportional : faces.regular, width, height,
            (c.style & kEscpItalic) != 0 ? kSlant : 0);
    const auto& faceIndexes = proportional ? (heavy ? proportionalBoldIndexes : proportionalIndexes)
                                           : (heavy ? boldIndexes : indexes);
    const unsigned long index = faceIndexes[c.glyph];
    const double right = std::min(kStrikeOffset, advance / 8);
    const double down = std::min(kStrikeOffset, h / 16);
    if (c.again) {  // the first strike is drawn already
        Add(index, x + right, baseline, true);
        return;
    }
    Add(index, x, baseline, false);
    if (heavy)
        return;
    if ((c.style & kEscpBold) != 0)
        Add(index, x + right, baseline, true);
    if ((c.style & kEscpDoubleStrike) != 0) {
        Add(index, x, baseline + down, true);
        if ((c.style & kEscpBold) != 0)
            Add(index, x + right, baseline + down, true);
    }
}

void EscpDrawer::SetFont(cairo_font_face_t* face, double width, double height, double slant)
{
    if (fontFace == face && font[0] == width && font[1] == height && font[2] == slant)
        return;
    FlushGlyphs();
    if (fontFace != face)
        cairo_set_font_face(cr, face);
    fontFace = face;
    font = {width, height, slant};
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, width, 0, -slant * height, height, 0, 0);
    cairo_set_font_matrix(cr, &matrix);
}

// The strikes again are drawn as the glyphs' outlines, not as text, so that a reader of
// the text (pdftotext, a search, a copy) meets each character once.
void EscpDrawer::Add(unsigned long index, double x, double y, bool again)
{
    if (n == glyphs.size() || strikes == struckAgain.size())
        FlushGlyphs();
    if (again)
        struckAgain[strikes++] = {index, x, y};
    else
        glyphs[n++] = {index, x, y};
}

void EscpDrawer::FlushGlyphs()
{
    sheetDrawn = sheetDrawn || n > 0 || strikes > 0;
    if (n > 0)
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(n));
    if (strikes > 0) {
        cairo_new_path(cr);
        cairo_glyph_path(cr, struckAgain.data(), static_cast<int>(strikes));
        cairo_fill(cr);
    }
    n = strikes = 0;
}

void EscpDrawer::Underline(double x0, double x1, double y, double thickness)
{
    if (underlining && y == lineY && std::abs(x0 - lineX1) < 1e-6 && thickness == lineThickness) {
        lineX1 = x1;
        return;
    }
    FlushUnderline();
    underlining = true;
    lineX0 = x0;
    lineX1 = x1;
    lineY = y;
    lineThickness = thickness;
}

void EscpDrawer::FlushUnderline()
{
    if (!underlining)
        return;
    underlining = false;
    sheetDrawn = true;
    cairo_rectangle(cr, lineX0, lineY, lineX1 - lineX0, lineThickness);
    cairo_fill(cr);
}

void EscpDrawer::Columns(const EscpColumns& c)
{
    if (stopped)
        return;
    if (dotBits.empty())
        DrawRun(c);
    else
        Rasterize(c);
}

// Each dot a rectangle of the sheet's bitmap, from its place to the next column's and the
// next dot's (at least one pixel), a row of set dots at a time.
void EscpDrawer::Rasterize(const EscpColumns& c)
{
    const int64_t columns = std::min<int64_t>(c.Columns(), static_cast<int64_t>(columnX.size()) - 1);
    for (int64_t column = 0; column <= columns; ++column)
        columnX[static_cast<size_t>(column)] = std::lround(static_cast<double>(c.x + column * c.step) * layout.scaleX * kDotsPerPoint);
    const auto across = [&](int64_t column) { return columnX[static_cast<size_t>(column)]; };
    for (int dot = 0; dot < c.dots; ++dot) {
        const int64_t top = std::lround(static_cast<double>(c.y + dot * c.dotHeight) * layout.scaleY * kDotsPerPoint);
        const int64_t bottom =
            std::max(top + 1, std::lround(static_cast<double>(c.y + (dot + 1) * c.dotHeight) * layout.scaleY * kDotsPerPoint));
        const auto on = [&](int64_t column) {
            return (c.bytes[static_cast<size_t>(column * c.bytesPerColumn + dot / 8)] >> (7 - dot % 8) & 1) != 0;
        };
        // The dot row's runs into the scratch row, then that row onto each of the dot's.
        int64_t low = dotWidth, high = 0;
        for (int64_t column = 0; column < columns;) {
            if (!on(column)) {
                ++column;
                continue;
            }
            const int64_t start = column;
            while (column < columns && on(column))
                ++column;
            const int64_t from = std::max<int64_t>(across(start), 0);
            const int64_t to = std::min(std::max(across(start) + 1, across(column)), dotWidth);
            if (from < to) {
                Span(scratch.data(), from, to);
                low = std::min(low, from / 32);
                high = std::max(high, (to - 1) / 32 + 1);
            }
        }
        if (low >= high)
            continue;
        for (int64_t row = std::max<int64_t>(top, 0); row < std::min(bottom, dotRows); ++row) {
            uint32_t* words = &dotBits[static_cast<size_t>(row * dotStride)];
            for (int64_t word = low; word < high; ++word)
                words[word] |= scratch[static_cast<size_t>(word)];
            inkTop = std::min(inkTop, row);
            inkBottom = std::max(inkBottom, row + 1);
        }
        std::fill(scratch.begin() + low, scratch.begin() + high, 0u);
    }
}

// Sets pixels [from, to) of a row of words, within the bitmap's width.
void EscpDrawer::Span(uint32_t* words, int64_t from, int64_t to)
{
    // The bits of pixels [a, b) of one word: the first pixel the lowest bit on a
    // little-endian machine, the highest on a big-endian one (cairo's A1).
    const auto bits = [](int64_t a, int64_t b) {
        const uint32_t upTo = b == 32 ? ~0u : (1u << b) - 1;
        const uint32_t mask = upTo & ~((1u << a) - 1);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        uint32_t reversed = 0;
        for (int i = 0; i < 32; ++i)
            reversed |= ((mask >> i) & 1u) << (31 - i);
        return reversed;
#else
        return mask;
#endif
    };
    for (int64_t word = from / 32; word <= (to - 1) / 32; ++word) {
        const int64_t a = std::max<int64_t>(from - word * 32, 0), b = std::min<int64_t>(to - word * 32, 32);
        words[word] |= bits(a, b);
    }
}

// The sheet's dots as one stencil image; the rows that held one are emptied once the
// page is shown.
void EscpDrawer::PaintDots()
{
    if (inkTop >= inkBottom)
        return;
    auto* first = reinterpret_cast<unsigned char*>(&dotBits[static_cast<size_t>(inkTop * dotStride)]);
    CairoOwned<cairo_surface_t> mask(cairo_image_surface_create_for_data(
        first, CAIRO_FORMAT_A1, static_cast<int>(dotWidth), static_cast<int>(inkBottom - inkTop), static_cast<int>(dotStride * 4)));
    if (cairo_surface_status(mask.get()) == CAIRO_STATUS_SUCCESS) {
        cairo_save(cr);
        cairo_translate(cr, layout.left, layout.top + static_cast<double>(inkTop) / kDotsPerPoint);
        cairo_scale(cr, 1 / kDotsPerPoint, 1 / kDotsPerPoint);
        CairoOwned<cairo_pattern_t> pattern(cairo_pattern_create_for_surface(mask.get()));
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
        cairo_mask(cr, pattern.get());
        cairo_restore(cr);
    }
    cairo_show_page(cr);
    // The page is written: cairo lets go of the bits (a copy, were it still to need them).
    cairo_surface_finish(mask.get());
    std::fill(dotBits.begin() + inkTop * dotStride, dotBits.begin() + inkBottom * dotStride, 0u);
    inkTop = dotRows;
    inkBottom = 0;
}

void EscpDrawer::DrawRun(const EscpColumns& c)
{
    const int columns = static_cast<int>(c.Columns());
    // A one-bit mask under a solid colour, which the PDF holds as a stencil image (an
    // eighth of the bytes of a grey one). Its bits lie in 32-bit words, the first pixel
    // in the lowest bit on a little-endian machine and in the highest on a big-endian one.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A1, columns);
    CairoOwned<cairo_surface_t> mask(cairo_image_surface_create(CAIRO_FORMAT_A1, columns, c.dots));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_surface_flush(mask.get());
    unsigned char* pixels = cairo_image_surface_get_data(mask.get());
    std::memset(pixels, 0, static_cast<size_t>(stride) * static_cast<size_t>(c.dots));
    bool ink = false;
    for (int column = 0; column < columns; ++column) {
        const uint8_t* bytes = &c.bytes[static_cast<size_t>(column * c.bytesPerColumn)];
        auto* word = reinterpret_cast<uint32_t*>(pixels) + column / 32;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const uint32_t bit = 0x80000000u >> (column % 32);
#else
        const uint32_t bit = 1u << (column % 32);
#endif
        for (int dot = 0; dot < c.dots; ++dot) {
            if ((bytes[dot / 8] >> (7 - dot % 8) & 1) != 0) {
                word[static_cast<size_t>(dot * stride / 4)] |= bit;
                ink = true;
            }
        }
    }
    if (!ink)
        return;
    cairo_surface_mark_dirty(mask.get());
    FlushGlyphs();
    sheetDrawn = true;
    cairo_save(cr);
    cairo_rectangle(cr, layout.left, 0, layout.width, 1e5);
    cairo_clip(cr);
    cairo_translate(cr, layout.left + static_cast<double>(c.x) * layout.scaleX,
                    layout.top + static_cast<double>(c.y) * layout.scaleY);
    cairo_scale(cr, static_cast<double>(c.step) * layout.scaleX, static_cast<double>(c.dotHeight) * layout.scaleY);
    CairoOwned<cairo_pattern_t> pattern(cairo_pattern_create_for_surface(mask.get()));
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
    cairo_mask(cr, pattern.get());
    cairo_restore(cr);
}

void EscpDrawer::EndSheet(bool pageEnds)
{
    if (stopped)
        return;
    FlushGlyphs();
    FlushUnderline();
    if (inkTop < inkBottom)
        PaintDots();
    else
        cairo_show_page(cr);
    ++sheetsDone;
    pagesDone += pageEnds ? 1 : 0;
    sheetDrawn = false;
    stopped = stopAtSheetEnd || (watch != nullptr && watch->StopDrawing());
}

}  // namespace platform::host
