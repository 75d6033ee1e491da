// What a line printer does with the bytes of a printout, for the PDF printer: the print
// head (form feed, CR, LF, TAB, BS and the bytes that strike) and the grid of one sheet
// of paper, whose cells hold every byte struck at that place (and whether it was struck
// twice, which a line printer prints bold). The PDF printer feeds the head twice, once to
// measure the printout (PrintoutMeasure) and once to lay out its sheets (SheetFiller).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform::host {

// The largest sheet: 40 characters per inch across letter's 7.5 inches, 24 lines per
// inch down A4's 10.69 inches (the margins taken off).
inline constexpr int kGridColumns = 300;
inline constexpr int kGridRows = 257;
// Bytes struck at one place that are all drawn (bold and underline take two or three).
inline constexpr int kStrikeLayers = 4;

// The head of a line printer. A sink takes Strike(line, column, byte) for each byte that
// leaves ink (lines counted from the top of the page, columns from the left edge) and
// EndPage() at each form feed and at the end of a printout whose last page is open.
class PrintHead {
public:
    template <typename Sink>
    void Feed(std::span<const uint8_t> bytes, Sink& sink);
    // Ends the page that the bytes since the last form feed began, if any.
    template <typename Sink>
    void End(Sink& sink)
    {
        if (pageOpen)
            sink.EndPage();
        pageOpen = false;
    }

private:
    int64_t line = 0;
    int64_t column = 0;
    bool pageOpen = false;
};

template <typename Sink>
void PrintHead::Feed(std::span<const uint8_t> bytes, Sink& sink)
{
    for (const uint8_t byte : bytes) {
        // Any byte starts a page; a form feed then ends it, so "\f\f" is two empty pages
        // and a form feed as the last byte leaves no page behind it.
        pageOpen = true;
        switch (byte) {
        case 0x0C:
            sink.EndPage();
            line = column = 0;
            pageOpen = false;
            break;
        case 0x0D: column = 0; break;
        case 0x0A: ++line; break;
        case 0x09: column = (column / 8 + 1) * 8; break;
        case 0x08:
            if (column > 0)
                --column;
            break;
        case 0x20: ++column; break;
        default:
            if (byte > 0x20) {
                sink.Strike(line, column, byte);
                ++column;
            }
            // Other control bytes print nothing and leave the head where it is.
            break;
        }
    }
}

// One sheet of paper: `rows` lines of `columns` places, each holding up to
// kStrikeLayers bytes in the order they were struck, and for each of them whether it was
// struck again at the same place (bold by overstrike).
class PageGrid {
public:
    // The sheet's size for a printout, at most kGridRows by kGridColumns; clears it.
    void Size(int rows, int columns);
    int Rows() const { return rows; }
    int Columns() const { return columns; }

    // Strikes a byte at a place; beyond the right edge it is cut. A byte struck again
    // where it already lies makes it bold; one beyond the last layer is dropped.
    void Put(int row, int column, uint8_t byte);
    // One past the rightmost place of a row that holds a byte; 0 for an empty row.
    int RowEnd(int row) const { return rowEnds[static_cast<size_t>(row)]; }
    // The bytes struck at a place, first struck first; 0 past the last.
    std::span<const uint8_t, kStrikeLayers> At(int row, int column) const
    {
        return std::span<const uint8_t, kStrikeLayers>(&cells[Index(row, column)], kStrikeLayers);
    }
    // Bit n set: the byte of layer n was struck more than once.
    uint8_t BoldLayers(int row, int column) const { return bold[Index(row, column) / kStrikeLayers]; }
    // Empties the rows that hold bytes.
    void Clear();

private:
    static size_t Index(int row, int column)
    {
        return (static_cast<size_t>(row) * kGridColumns + static_cast<size_t>(column)) * kStrikeLayers;
    }

    int rows = kGridRows;
    int columns = kGridColumns;
    std::array<uint16_t, kGridRows> rowEnds{};
    std::array<uint8_t, kGridRows * kGridColumns * kStrikeLayers> cells{};
    std::array<uint8_t, kGridRows * kGridColumns> bold{};
};

// The first pass over a printout: its widest line and its longest page, counted in
// places and lines that hold ink, and its pages.
class PrintoutMeasure {
public:
    void Strike(int64_t line, int64_t column, uint8_t)
    {
        widest = std::max(widest, column + 1);
        pageLines = std::max(pageLines, line + 1);
    }
    void EndPage()
    {
        longest = std::max(longest, pageLines);
        pageLines = 0;
        ++pages;
    }
    int64_t Widest() const { return widest; }
    int64_t Longest() const { return longest; }
    int64_t Pages() const { return pages; }

private:
    int64_t widest = 0;
    int64_t longest = 0;
    int64_t pages = 0;
    int64_t pageLines = 0;
};

// The pages of a printout counted as its bytes go by, as the print head counts them (a
// form feed ends a page, any other byte opens one), without measuring anything else.
class PageCounter {
public:
    void Count(std::span<const uint8_t> bytes)
    {
        const uint8_t* at = bytes.data();
        const uint8_t* const end = at + bytes.size();
        while (at < end) {
            const void* feed = std::memchr(at, 0x0C, static_cast<size_t>(end - at));
            if (feed == nullptr) {
                pageOpen = true;
                return;
            }
            ++pages;
            pageOpen = false;
            at = static_cast<const uint8_t*>(feed) + 1;
        }
    }
    int64_t Pages() const { return pages + (pageOpen ? 1 : 0); }

private:
    int64_t pages = 0;
    bool pageOpen = false;
};

// Takes each full sheet of the second pass; false stops the printout there.
class SheetSink {
public:
    virtual bool Sheet(const PageGrid& grid) = 0;

protected:
    ~SheetSink() = default;
};

// The second pass: lays the printout's pages out in sheets of `grid` and hands each
// sheet to the sink when it is full: at a form feed, or when a page runs on past the
// last line of its sheet. The grid is emptied after each sheet.
class SheetFiller {
public:
    SheetFiller(PageGrid& grid, SheetSink& sheets) : grid(grid), sheets(sheets) {}

    void Strike(int64_t line, int64_t column, uint8_t byte);
    void EndPage();
    // Stops the printout before the next sheet (the bytes seen so far since the last
    // sheet are not drawn).
    void Stop() { stopped = true; }
    bool Stopped() const { return stopped; }
    int64_t SheetsDone() const { return sheetsDone; }
    // Pages whose every sheet was handed on.
    int64_t PagesDone() const { return pagesDone; }

private:
    void Finish();

    PageGrid& grid;
    SheetSink& sheets;
    bool stopped = false;
    int64_t sheetTop = 0;  // the page's first line on this sheet
    int64_t sheetsDone = 0;
    int64_t pagesDone = 0;
};

// The head's two passes are made once, in page_grid.cpp.
extern template void PrintHead::Feed<PrintoutMeasure>(std::span<const uint8_t>, PrintoutMeasure&);
extern template void PrintHead::Feed<SheetFiller>(std::span<const uint8_t>, SheetFiller&);

}  // namespace platform::host
