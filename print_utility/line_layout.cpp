// The line fitter: one pass over the source, writing the laid-out text into the caller's
// area. Used for page headers and text lines by the page composer.
#include "print_utility/line_layout.h"

namespace print_utility {
namespace {

struct Layout {
    uint8_t* at;
    uint8_t* last;  // the place kept for the closing NUL
    int width;
    Continuation continuation;
    int column = 0;
    bool wrapped = false;

    void Put(uint8_t c)
    {
        if (at < last)
            *at++ = c;
    }
};

void BreakLine(Layout& l)
{
    l.wrapped = true;
    l.Put('\r');
    l.Put('\n');
    if (l.continuation == Continuation::ContinuationMark) {
        l.Put('\\');
        l.Put('c');
        l.column = 2;
        return;
    }
    // The indent is a tab step from column 0; only widths above 8 get here.
    for (int i = 0; i < 8; ++i)
        l.Put(' ');
    l.column = 8;
}

void TabStep(Layout& l)
{
    const int nextStop = (l.column | 7) + 1;
    if (nextStop >= l.width) {
        BreakLine(l);
        return;
    }
    while (l.column < nextStop) {
        l.Put(' ');
        ++l.column;
    }
}

bool Fit(const uint8_t* source, std::span<uint8_t> out, uint16_t width, Continuation continuation)
{
    if (out.empty())
        return false;
    Layout l{out.data(), out.data() + out.size() - 1, static_cast<int16_t>(width), continuation};
    for (;; ++source) {
        const uint8_t c = *source;
        if (c == '\t') {
            TabStep(l);
            continue;
        }
        if (c == 0)
            break;
        l.Put(c);
        if (c == '\r') {
            l.column = 0;
            continue;
        }
        // Control bytes and the bytes from 80h up take no print position.
        if (static_cast<int8_t>(c) < 0x20)
            continue;
        if (++l.column >= l.width)
            BreakLine(l);
    }
    *l.at = 0;
    return l.wrapped;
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
