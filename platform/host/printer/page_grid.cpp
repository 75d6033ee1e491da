// The sheet grid of page_grid.h. Takes the bytes the print head strikes; the PDF printer
// fills it for one sheet at a time and draws it.
#include "platform/host/printer/page_grid.h"

#include <algorithm>
#include <cstring>

namespace platform::host {

// Both sizes stay at least 1, so the loop in SheetFiller::Strike always advances.
void PageGrid::Size(int newRows, int newColumns)
{
    rows = std::clamp(newRows, 1, kGridRows);
    columns = std::clamp(newColumns, 1, kGridColumns);
    rowEnds.fill(0);
    cells.fill(0);
    bold.fill(0);
}

void PageGrid::Put(int row, int column, uint8_t byte)
{
    if (row < 0 || row >= rows || column < 0 || column >= columns)
        return;
    uint8_t* cell = &cells[Index(row, column)];
    // Layers fill from the front and 0 marks a free one: 'A', '_', 'A' at one place leaves 'A' and
    // '_' in layers 0 and 1 and sets bold bit 0.
    for (int layer = 0; layer < kStrikeLayers; ++layer) {
        if (cell[layer] == byte) {
            bold[Index(row, column) / kStrikeLayers] |= static_cast<uint8_t>(1u << layer);
            return;
        }
        if (cell[layer] == 0) {
            cell[layer] = byte;
            uint16_t& end = rowEnds[static_cast<size_t>(row)];
            end = std::max(end, static_cast<uint16_t>(column + 1));
            return;
        }
    }
}

void PageGrid::Clear()
{
    for (int row = 0; row < rows; ++row) {
        uint16_t& end = rowEnds[static_cast<size_t>(row)];
        if (end > 0) {
            // Nothing at or past the row's end was written, so clearing up to it is enough.
            std::memset(&cells[Index(row, 0)], 0, static_cast<size_t>(end) * kStrikeLayers);
            std::memset(&bold[Index(row, 0) / kStrikeLayers], 0, static_cast<size_t>(end));
        }
        end = 0;
    }
}

void SheetFiller::Strike(int64_t line, int64_t column, uint8_t byte)
{
    while (!stopped && line - sheetTop >= grid.Rows()) {
        Finish();
        sheetTop += grid.Rows();
    }
    if (!stopped && column < grid.Columns())
        grid.Put(static_cast<int>(line - sheetTop), static_cast<int>(column), byte);
}

void SheetFiller::EndPage()
{
    if (stopped)
        return;
    Finish();
    sheetTop = 0;
    ++pagesDone;
}

void SheetFiller::Finish()
{
    const bool more = sheets.Sheet(grid);
    grid.Clear();
    ++sheetsDone;
    // The sheet just handed on still counts when the sink asks to stop.
    stopped = !more;
}

template void PrintHead::Feed<PrintoutMeasure>(std::span<const uint8_t>, PrintoutMeasure&);
template void PrintHead::Feed<SheetFiller>(std::span<const uint8_t>, SheetFiller&);

}  // namespace platform::host
