// Fuzzes the PDF printer's two passes over arbitrary printer bytes, without drawing: the
// print head measuring the printout, the pitch chosen for it, and the print head laying
// it out in sheets of the grid. The input's first bytes choose the paper, the pitches,
// where the bytes are cut into parts and after how many sheets the drawing is stopped;
// the rest are the printer's bytes. Properties: the head gives the same pages however the
// bytes are cut, the pages counted as the bytes are stored are the pages measured, every
// sheet's grid holds only what a sheet can (places within its width, distinct bytes a
// place, bold only where a byte lies), and a printout that fits its sheets takes one
// sheet a page.
#include <cstdint>
#include <algorithm>
#include <memory>
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/host/printer/page_grid.h"
#include "platform/host/printer/pdf_printer.h"

namespace {

using platform::host::kGridColumns;
using platform::host::kGridRows;
using platform::host::kStrikeLayers;
using platform::host::PageGrid;

struct SheetChecker final : platform::host::SheetSink {
    int64_t stopAfter = -1;  // sheets; -1: never stopped
    int64_t seen = 0;

    bool Sheet(const PageGrid& grid) override
    {
        fuzzing::Check(grid.Rows() >= 1 && grid.Rows() <= kGridRows, "rows within the grid");
        fuzzing::Check(grid.Columns() >= 1 && grid.Columns() <= kGridColumns, "columns within the grid");
        for (int row = 0; row < grid.Rows(); ++row) {
            const int end = grid.RowEnd(row);
            fuzzing::Check(end >= 0 && end <= grid.Columns(), "a row ends within the sheet");
            for (int column = 0; column < end; ++column) {
                const auto cell = grid.At(row, column);
                const uint8_t bold = grid.BoldLayers(row, column);
                for (int layer = 0; layer < kStrikeLayers; ++layer) {
                    const uint8_t byte = cell[static_cast<size_t>(layer)];
                    fuzzing::Check(byte == 0 || byte > 0x20, "only bytes that strike lie on a sheet");
                    fuzzing::Check(byte != 0 || (bold >> layer & 1) == 0, "bold only where a byte lies");
                    fuzzing::Check(byte == 0 || layer == 0 || cell[static_cast<size_t>(layer - 1)] != 0,
                                   "layers fill in order");
                    for (int other = 0; other < layer && byte != 0; ++other)
                        fuzzing::Check(cell[static_cast<size_t>(other)] != byte, "a byte lies once at a place");
                }
            }
            fuzzing::Check(end == 0 || grid.At(row, end - 1)[0] != 0, "a row ends at a struck place");
        }
        ++seen;
        return stopAfter < 0 || seen < stopAfter;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once: the grid and the printer's buffers are large, as they are in a run.
    static const auto grid = std::make_unique<PageGrid>();
    fuzzing::Input input{data, size};
    const uint8_t choice = input.Byte();
    platform::host::PdfSettings settings;
    settings.paper = (choice & 1) != 0 ? platform::host::kLetterPaper : platform::host::kA4Paper;
    if ((choice & 2) != 0)
        settings.cpi = platform::host::kMinCpi + input.Byte() % 37;
    if ((choice & 4) != 0)
        settings.lpi = platform::host::kMinLpi + input.Byte() % 23;
    const uint16_t cut = input.Word();
    const uint8_t stop = input.Byte();
    const std::string bytes = input.Rest();
    const auto all = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const size_t split = bytes.empty() ? 0 : cut % (bytes.size() + 1);

    // Measured whole and measured in two parts, the pages counted as they are stored.
    platform::host::PrintoutMeasure whole, parts;
    platform::host::PrintHead wholeHead, partsHead;
    wholeHead.Feed(all, whole);
    wholeHead.End(whole);
    partsHead.Feed(all.first(split), parts);
    partsHead.Feed(all.subspan(split), parts);
    partsHead.End(parts);
    fuzzing::Check(whole.Pages() == parts.Pages() && whole.Widest() == parts.Widest() && whole.Longest() == parts.Longest(),
                   "the measure does not depend on how the bytes are cut");
    platform::host::PageCounter counter;
    counter.Count(all.first(split));
    counter.Count(all.subspan(split));
    fuzzing::Check(counter.Pages() == whole.Pages(), "the pages counted as they are stored are the pages measured");

    const platform::host::PdfPitch pitch = platform::host::ChoosePitch(settings, whole.Widest(), whole.Longest());
    fuzzing::Check(pitch.columns >= 1 && pitch.columns <= kGridColumns && pitch.rows >= 1 && pitch.rows <= kGridRows,
                   "the sheet fits the grid");
    fuzzing::Check(pitch.cpi >= platform::host::kMinCpi - 1e-9 && pitch.cpi <= platform::host::kMaxCpi + 1e-9,
                   "the character pitch within its limits");

    grid->Size(pitch.rows, pitch.columns);
    SheetChecker checker;
    checker.stopAfter = (stop & 0x80) != 0 ? stop & 0x7F : -1;
    platform::host::SheetFiller filler(*grid, checker);
    platform::host::PrintHead head;
    head.Feed(all, filler);
    head.End(filler);
    fuzzing::Check(filler.SheetsDone() == checker.seen, "every sheet handed on is counted");
    fuzzing::Check(filler.PagesDone() <= whole.Pages() && filler.PagesDone() <= filler.SheetsDone(),
                   "no more pages than sheets");
    if (!filler.Stopped()) {
        fuzzing::Check(filler.PagesDone() == whole.Pages(), "every page is laid out");
        if (whole.Longest() <= pitch.rows)
            fuzzing::Check(filler.SheetsDone() == whole.Pages(), "a page that fits its sheet takes one sheet");
    } else {
        fuzzing::Check(checker.stopAfter >= 0 && filler.SheetsDone() == std::max<int64_t>(checker.stopAfter, 1),
                       "stopped after the sheet that asked for it");
    }
    return 0;
}
