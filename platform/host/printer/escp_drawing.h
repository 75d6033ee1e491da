// The drawing of the ESC/P interpreter's operations on a cairo context: characters as
// glyphs of the PDF printer's monospaced font (bold and double-strike in its bold face,
// else struck again a little to the right or lower; overstrike struck again to the
// right; italics slanted, super- and subscripts at two thirds, double height twice as
// tall on its baseline, underlines as rules), proportional mode's in a proportional
// face of the same family at its own advances,
// bit-image columns as image masks at their density,
// and a page shown at the end of each sheet. The PDF printer makes it for its drawing
// pass under ZDOS_PRINTER=escp.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/host/names/code_page.h"
#include "platform/host/printer/escp_interpreter.h"
#include "platform/host/printer/pdf_printer.h"

namespace platform::host {

// Where the printer's places land on the page, in points.
struct EscpLayout {
    double left = 36;          // the printable area's left edge
    double top = 36;           // and its top
    double width = 0;          // its width: a character that would pass it is cut
    double height = 0;         // from its top to the paper's bottom edge
    double scaleX = 0.1;       // points per 1/720 inch of the printer
    double scaleY = 1.0 / 15;  // points per 1/1080 inch
    double glyphHeight = 12;   // a character's size
    double baselineDrop = 9;   // from the top of a line to its characters' baseline
    double advanceEm = 0.6;    // the font's advance, in em
};

// The faces a printout is drawn in: the PDF printer's monospaced font and its bold
// (none: bold is struck twice), and for proportional mode a proportional face of the same
// family and its bold (none: proportional characters keep the pitch, as the
// interpreter is then given no widths).
struct EscpFaces {
    cairo_font_face_t* regular = nullptr;
    cairo_font_face_t* bold = nullptr;
    cairo_font_face_t* proportional = nullptr;
    cairo_font_face_t* proportionalBold = nullptr;
};

// The proportional face's advances as the interpreter's widths: each glyph's advance in
// em scaled so that the monospaced face's advance (`advanceEm`) is a pica place. A glyph
// the face lacks keeps width 0 (its pica place, drawn in the monospaced face).
EscpProportional EscpProportionalWidths(cairo_font_face_t* face, const CodePage& page, double advanceEm);

class EscpDrawer final : public EscpSink {
public:
    // `page` gives the glyphs of 7Fh-FFh.
    EscpDrawer(cairo_t* cr, const EscpFaces& faces, const CodePage& page, const EscpLayout& layout, RenderWatch* watch);

    void Character(const EscpCharacter& character) override;
    void Columns(const EscpColumns& columns) override;
    void EndSheet(bool pageEnds) override;

    bool Stopped() const { return stopped; }
    // Stops the drawing: at once when nothing of the sheet is drawn yet, else at the end
    // of the sheet, since what cairo was given of a sheet cannot be taken back (the
    // document would end with a part of a page).
    void Stop()
    {
        stopped = stopped || !sheetDrawn;
        stopAtSheetEnd = true;
    }
    int64_t SheetsDone() const { return sheetsDone; }
    int64_t PagesDone() const { return pagesDone; }

private:
    void SetFont(cairo_font_face_t* face, double width, double height, double slant);
    void Add(unsigned long index, double x, double y, bool again);
    void FlushGlyphs();
    void Underline(double x0, double x1, double y, double thickness);
    void FlushUnderline();
    void DrawRun(const EscpColumns& columns);
    void Rasterize(const EscpColumns& columns);
    void Span(uint32_t* words, int64_t from, int64_t to);
    void PaintDots();

    cairo_t* cr;
    EscpLayout layout;
    RenderWatch* watch;
    bool stopped = false;
    bool stopAtSheetEnd = false;
    bool sheetDrawn = false;  // cairo was given something of the sheet
    int64_t sheetsDone = 0;
    int64_t pagesDone = 0;
    EscpFaces faces;
    std::array<unsigned long, kEscpGlyphs> indexes{};
    std::array<unsigned long, kEscpGlyphs> boldIndexes{};
    std::array<unsigned long, kEscpGlyphs> proportionalIndexes{};
    std::array<unsigned long, kEscpGlyphs> proportionalBoldIndexes{};
    cairo_font_face_t* fontFace = nullptr;
    std::array<double, 3> font = {0, 0, 0};  // the glyphs' width, height and slant
    size_t n = 0;
    std::array<cairo_glyph_t, 1024> glyphs{};
    size_t strikes = 0;
    std::array<cairo_glyph_t, 1024> struckAgain{};
    // The underline being drawn: extended while characters follow on the same line.
    bool underlining = false;
    double lineX0 = 0, lineX1 = 0, lineY = 0, lineThickness = 0;
    // The sheet's bit-image dots at 360 an inch, one bit each, painted as one stencil
    // image when the sheet ends: cairo keeps a record of each image until the document
    // is closed, so one a sheet keeps its memory flat however many images a page holds.
    // Made at start for the printable area; none for a paper too large for it (each run
    // is then an image of its own).
    std::vector<uint32_t> dotBits;
    std::vector<uint32_t> scratch;  // one row, for the dots of one pin of a run
    int64_t dotWidth = 0, dotRows = 0, dotStride = 0;  // pixels; stride in 32-bit words
    int64_t inkTop = 0, inkBottom = 0;                  // rows that hold a dot
    std::array<int64_t, 4097> columnX{};  // where each column of a run begins, in pixels
};

}  // namespace platform::host
