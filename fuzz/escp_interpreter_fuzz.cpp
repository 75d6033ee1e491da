// Fuzzes the ESC/P interpreter over arbitrary printer bytes, any mix of codes, without
// drawing. The input's first bytes choose the sheet's length, whether the printout's
// length is known, whether proportional widths are given and where the bytes are cut
// into two parts; the rest are the printer's bytes. Properties: the operations do not
// depend on how the bytes are cut; every character lies on its sheet with a glyph the
// drawing has; every run of bit-image columns is whole columns of a known shape, no
// longer than the interpreter's buffer, whatever length a code claims, and a defined
// character at most its 11 columns; with the printout's length known no image column is
// drawn that the bytes do not hold; pages end no more often than form feeds and the end.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/host/printer/escp_interpreter.h"

namespace {

using platform::host::EscpCharacter;
using platform::host::EscpColumns;

struct Checker final : platform::host::EscpSink {
    int64_t sheetLength = 0;
    bool proportional = false;
    uint64_t hash = 1469598103934665603ull;
    int64_t imageBytes = 0;
    int64_t pages = 0;

    void Mix(int64_t value)
    {
        hash = (hash ^ static_cast<uint64_t>(value)) * 1099511628211ull;
    }
    void Character(const EscpCharacter& c) override
    {
        fuzzing::Check(c.width > 0, "a character takes room");
        fuzzing::Check(c.glyph >= 0x20 && c.glyph < platform::host::kEscpGlyphs, "a glyph the drawing has");
        fuzzing::Check(c.x >= 0 && c.y >= 0, "a character right of and below the corner");
        fuzzing::Check(c.em >= 0 && (proportional || c.em == 0), "a proportional em only with the widths");
        Mix(c.em);
        fuzzing::Check(sheetLength == 0 || c.y < sheetLength, "a character starts on its sheet");
        Mix(c.x);
        Mix(c.y);
        Mix(c.width);
        Mix(c.glyph);
        Mix(c.style | (c.again ? 0x100 : 0));
    }
    void Columns(const EscpColumns& c) override
    {
        fuzzing::Check(c.step > 0 && c.dotHeight > 0, "a density of the printers");
        fuzzing::Check((c.dots == 8 && c.bytesPerColumn == 1) || (c.dots == 9 && c.bytesPerColumn == 2) ||
                           (c.dots == 24 && c.bytesPerColumn == 3),
                       "columns of a shape the printers had");
        fuzzing::Check(!c.bytes.empty() && c.bytes.size() % static_cast<size_t>(c.bytesPerColumn) == 0, "whole columns");
        fuzzing::Check(c.bytes.size() <= 3 * 4096, "a run no longer than the buffer");
        fuzzing::Check(sheetLength == 0 || c.y < sheetLength, "an image starts on its sheet");
        fuzzing::Check(!c.character || (c.dots == 9 && c.bytes.size() <= 22), "a defined character's columns");
        if (!c.character)
            imageBytes += static_cast<int64_t>(c.bytes.size());
        Mix(c.x);
        Mix(c.y);
        Mix(c.step);
        Mix(c.character ? 1 : 0);
        for (const uint8_t b : c.bytes)
            Mix(b);
    }
    void EndSheet(bool pageEnds) override
    {
        pages += pageEnds ? 1 : 0;
        Mix(pageEnds ? -1 : -2);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::Input input{data, size};
    const uint8_t choice = input.Byte();
    const int64_t sheetLength = (choice & 0x3F) * platform::host::kEscpLine;
    const bool lengthKnown = (choice & 0x40) != 0;
    const uint16_t cut = input.Word();
    const std::string bytes = input.Rest();
    const auto all = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const size_t split = bytes.empty() ? 0 : cut % (bytes.size() + 1);
    // Widths of a face of every kind: none, narrow, wide and far wider than a place.
    static const platform::host::EscpProportional widths = [] {
        platform::host::EscpProportional table;
        table.em = 120;
        for (size_t glyph = 0x20; glyph < table.widths.size(); ++glyph)
            table.widths[glyph] = static_cast<uint16_t>((glyph * 37) % 300);
        return table;
    }();
    const bool proportional = (choice & 0x80) != 0;
    const platform::host::EscpSetup setup{sheetLength, lengthKnown ? static_cast<int64_t>(bytes.size()) : -1,
                                          proportional ? &widths : nullptr};

    Checker whole, parts;
    whole.sheetLength = parts.sheetLength = sheetLength;
    whole.proportional = parts.proportional = proportional;
    platform::host::EscpInterpreter wholeInterpreter(whole, setup), partsInterpreter(parts, setup);
    wholeInterpreter.Feed(all);
    wholeInterpreter.End();
    partsInterpreter.Feed(all.first(split));
    partsInterpreter.Feed(all.subspan(split));
    partsInterpreter.End();
    fuzzing::Check(whole.hash == parts.hash, "the operations do not depend on how the bytes are cut");
    fuzzing::Check(wholeInterpreter.Consumed() == static_cast<int64_t>(bytes.size()), "every byte is taken");
    if (lengthKnown)
        fuzzing::Check(whole.imageBytes <= static_cast<int64_t>(bytes.size()), "no image column beyond the bytes");
    int64_t feeds = 0;
    for (const uint8_t b : bytes)
        feeds += (b == 0x0C || b == 0x8C) ? 1 : 0;
    fuzzing::Check(whole.pages <= feeds + 1, "pages end at form feeds and the end");

    // The measure of the same bytes stays within what a page can reach.
    platform::host::EscpMeasure measure;
    platform::host::EscpInterpreter measuring(measure, {0, setup.printoutLength, setup.proportional});
    measuring.Feed(all);
    measuring.End();
    fuzzing::Check(measure.Widest() >= 0 && measure.Longest() >= 0 && measure.Pages() == whole.pages,
                   "the measure counts the pages the drawing ends");
    return 0;
}
