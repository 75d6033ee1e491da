// The line fitter: one pass over the source, writing the laid-out text into the caller's
// area. Used for page headers and text lines by the page composer.
#include "print_utility/line_layout.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace print_utility {
namespace {

constexpr uint8_t kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Writes the laid-out text with its position and column in locals, so that the stores
// into the output area cannot make the compiler reload them byte by byte.
Fitted Fit(std::span<const uint8_t> text, std::span<uint8_t> out, uint16_t widthField, Continuation continuation,
           int startColumn = 0)
{
    if (out.empty())
        return {};
    const uint8_t* source = text.data();
    const uint8_t* const sourceEnd = text.data() + text.size();
    uint8_t* at = out.data();
    uint8_t* const last = out.data() + out.size() - 1;  // the place kept for the closing NUL
    const int width = static_cast<int16_t>(widthField);
    int column = startColumn;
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
        if (last - at >= 8) {
            std::memcpy(at, kBlanks, sizeof kBlanks);
            at += sizeof kBlanks;
        } else {
            for (int i = 0; i < 8; ++i)
                put(' ');
        }
        column = 8;
    };
    for (;;) {
#if defined(__SSE2__)
        // A run of printing bytes is copied 16 bytes at a time, as far as it stays short
        // of the width: the byte that reaches the width, and every other byte, takes the
        // byte path below. All 16 bytes are stored, and only the run is kept.
        while (sourceEnd - source >= 16 && last - at >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
            // Control bytes and the bytes from 80h up are below 20h as signed bytes.
            const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
            int run = stops != 0 ? __builtin_ctz(stops) : 16;
            const int ahead = width - 1 - column;
            if (ahead < run)
                run = ahead > 0 ? ahead : 0;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
            // A text line's end (CR, LF and NUL) inside the block, short of the width:
            // already stored with the block, so the line is done.
            if (stops != 0 && run == __builtin_ctz(stops) && run <= 13 && source[run] == '\r' &&
                source[run + 1] == '\n' && source[run + 2] == 0) {
                at += run + 2;
                *at = 0;
                return {static_cast<size_t>(at - out.data()), wrapped};
            }
            at += run;
            source += run;
            column += run;
            if (run < 16)
                break;
        }
#endif
        if (source == sourceEnd)
            break;
        const uint8_t c = *source++;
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
            const int blanks = nextStop - column;
            if (last - at >= 8) {
                std::memcpy(at, kBlanks, sizeof kBlanks);
                at += blanks;
            } else {
                for (int i = 0; i < blanks; ++i)
                    put(' ');
            }
            column = nextStop;
            // The tabs right behind it (an indent) each take a whole tab step: laid out
            // here, without a pass of the block loop for each.
            while (source < sourceEnd && *source == '\t' && column + 8 < width && last - at >= 8) {
                std::memcpy(at, kBlanks, sizeof kBlanks);
                at += 8;
                column += 8;
                ++source;
            }
            continue;
        }
        if (c == 0)
            break;
        put(c);
        if (c != '\r')
            continue;
        column = 0;
        // A text line ends with CR, LF and NUL: laid out as they are, in one step.
        if (sourceEnd - source >= 2 && source[0] == '\n' && source[1] == 0) {
            put('\n');
            break;
        }
    }
    *at = 0;
    return {static_cast<size_t>(at - out.data()), wrapped};
}

}  // namespace

Fitted FitHeader(std::span<const uint8_t> source, std::span<uint8_t> out, uint16_t width)
{
    return Fit(source, out, width, Continuation::ContinuationMark);
}

Fitted FitLine(std::span<const uint8_t> source, std::span<uint8_t> out, uint16_t width, Continuation continuation)
{
    // The indent is a tab step, which at a width of 8 or less would itself break the line
    // again and again; such widths get the mark so that every line ends.
    if (static_cast<int16_t>(width) <= 8)
        continuation = Continuation::ContinuationMark;
    return Fit(source, out, width, continuation);
}

Fitted FitNumberedLine(std::span<const uint8_t> source, std::span<uint8_t> out, uint16_t width)
{
    // At a width above 8 the five places and their tab always lay out as the places and
    // three blanks, ending at column 8: written here at once, and the text fitted on from
    // there, with no pass over the places and the tab.
    constexpr size_t kLaidOutPrefix = 8;
    // The places and three blanks as one word; its bytes all print (20h-7Fh) when no
    // byte has its top bit set either as it is or less 20h (the lowest byte below 20h
    // wraps to E0h and up before any borrow reaches it).
    constexpr uint64_t kBlanksBehind = 0x2020200000000000;
    uint64_t prefix = 0;
    bool plain = static_cast<int16_t>(width) > static_cast<int16_t>(kLaidOutPrefix) && out.size() > kLaidOutPrefix &&
                 source.size() > kNumberPrefixLength && source[kNumberPrefixLength - 1] == '\t';
    if (plain) {
        std::memcpy(&prefix, source.data(), kNumberPrefixLength - 1);
        prefix |= kBlanksBehind;
        plain = ((prefix | (prefix - 0x2020202020202020)) & 0x8080808080808080) == 0;
    }
    if (!plain)
        return FitLine(source, out, width, Continuation::ContinuationIndent);
    return FitNumberedText(prefix, source.subspan(kNumberPrefixLength), out, width);
}

Fitted FitNumberedText(uint64_t places, std::span<const uint8_t> text, std::span<uint8_t> out, uint16_t width)
{
    constexpr size_t kLaidOutPrefix = 8;
    constexpr uint64_t kBlanksBehind = 0x2020200000000000;
    static_assert(std::endian::native == std::endian::little, "the places are the word's low bytes");
    const uint64_t laidOut = (places & 0xFFFFFFFFFF) | kBlanksBehind;
    std::memcpy(out.data(), &laidOut, kLaidOutPrefix);
#if defined(__SSE2__)
    // A line whose text and end (CR, LF and NUL) lie in its first 16 bytes, short of the
    // width, is laid out as Fit's first block would lay it, without the call.
    if (text.size() >= 16 && out.size() >= kLaidOutPrefix + 17) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
        const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
        const int run = __builtin_ctz(stops | 0x10000);
        if (run <= 13 && run <= static_cast<int16_t>(width) - 1 - static_cast<int>(kLaidOutPrefix) &&
            text[static_cast<size_t>(run)] == '\r' && text[static_cast<size_t>(run) + 1] == '\n' &&
            text[static_cast<size_t>(run) + 2] == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + kLaidOutPrefix), v);
            const size_t length = kLaidOutPrefix + static_cast<size_t>(run) + 2;
            out[length] = 0;
            return {length, false};
        }
    }
#endif
    Fitted fitted = Fit(text, out.subspan(kLaidOutPrefix), width, Continuation::ContinuationIndent,
                        static_cast<int>(kLaidOutPrefix));
    fitted.length += kLaidOutPrefix;
    return fitted;
}

}  // namespace print_utility
