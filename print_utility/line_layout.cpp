// The line fitter: one pass over the source, writing the laid-out text into the caller's
// area. Used for page headers and text lines by the page composer.
#include "print_utility/line_layout.h"

namespace print_utility {
namespace {

// Writes the laid-out text with its position and column in locals, so that the stores
// into the output area cannot make the compiler reload them byte by byte.
bool Fit(const uint8_t* source, std::span<uint8_t> out, uint16_t widthField, Continuation continuation)
{
    if (out.empty())
        return false;
    uint8_t* at = out.data();
    uint8_t* const last = out.data() + out.size() - 1;  // the place kept for the closing NUL
    const int width = static_cast<int16_t>(widthField);
    int column = 0;
    bool wrapped = false;
    const auto put = [&](uint8_t c) {
        if (at < last)
            *at++ = c;
    };
    const auto breakLine = [&] {
        wrapped = true;
        put('\r');
        put('\n');
        if (continuation == Continuation::ContinuationMark) {
            put('\\');
            put('c');
            column = 2;
            return;
        }
        // The indent is a tab step from column 0; only widths above 8 get here.
        for (int i = 0; i < 8; ++i)
            put(' ');
        column = 8;
    };
    for (;; ++source) {
        const uint8_t c = *source;
        // Control bytes and the bytes from 80h up (below 20h as signed bytes) take no
        // print position; DEL does.
        if (static_cast<int8_t>(c) >= 0x20) {
            put(c);
            if (++column >= width)
                breakLine();
            continue;
        }
        if (c == '\t') {
            const int nextStop = (column | 7) + 1;
            if (nextStop >= width) {
                breakLine();
                continue;
            }
            for (; column < nextStop; ++column)
                put(' ');
            continue;
        }
        if (c == 0)
            break;
        put(c);
        if (c == '\r')
            column = 0;
    }
    *at = 0;
    return wrapped;
}

}  // namespace

bool FitHeader(const uint8_t* source, std::span<uint8_t> out, uint16_t width)
{
    return Fit(source, out, width, Continuation::ContinuationMark);
}

bool FitLine(const uint8_t* source, std::span<uint8_t> out, uint16_t width, Continuation continuation)
{
    // The indent is a tab step, which at a width of 8 or less would itself break the line
    // again and again; such widths get the mark so that every line ends.
    if (static_cast<int16_t>(width) <= 8)
        continuation = Continuation::ContinuationMark;
    return Fit(source, out, width, continuation);
}

}  // namespace print_utility
