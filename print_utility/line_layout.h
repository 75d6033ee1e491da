// Lays one NUL-terminated text into the print width: tabs to every eighth column, and a
// line break with a continuation (mark or indent) whenever the text reaches the width.
// The page composer calls it for every header and every text line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace print_utility {

enum class Continuation : uint8_t { ContinuationMark, ContinuationIndent };

// Longest source the composer lays out: the 6-byte line-number prefix and a line of
// 250 characters with its CR, LF and NUL.
inline constexpr size_t kNumberPrefixLength = 6;
inline constexpr size_t kMaxLineCharacters = 250;
inline constexpr size_t kMaxContinuationBytes = 10;  // CR, LF and the 8-blank indent
// Every prefix byte and every character may give one output byte (a TAB gives at most
// 8 blanks) and one line break with its continuation; CR, LF and NUL never break.
inline constexpr size_t kLaidOutLineBound =
    (kNumberPrefixLength + kMaxLineCharacters) * (1 + kMaxContinuationBytes) + 3;
static_assert(kLaidOutLineBound == 2819);

// What a fit gives: the length of the laid-out text (its NUL not counted) and `wrapped`,
// whether at least one line break happened.
struct Fitted {
    size_t length = 0;
    bool wrapped = false;
};

// The text is read from the start of `source` up to its NUL (or the end of the span);
// the bytes behind the NUL, as far as the span goes, may be read but are never used, so
// a caller that pads its text area lets the fitter read it 16 bytes at a time. The
// laid-out text is NUL-terminated and never runs past `out`; a text too long for it is
// cut there. `width` is compared as a signed number.
Fitted FitHeader(std::span<const uint8_t> source, std::span<uint8_t> out, uint16_t width);
Fitted FitLine(std::span<const uint8_t> source, std::span<uint8_t> out, uint16_t width,
               Continuation continuation);
// A numbered line: `source` begins with the five number places and a tab. Lays out what
// FitLine with ContinuationIndent does, byte for byte.
Fitted FitNumberedLine(std::span<const uint8_t> source, std::span<uint8_t> out, uint16_t width);
// The same at a width above 8 and into more than 8 bytes, for the five places held as
// the low five bytes of `places` (in memory order, each 20h-7Eh) and the text behind the
// tab: the composer keeps its places in a word, so that they are not read back from
// memory right after their bytes were stored (a wait for the stores on every line).
Fitted FitNumberedText(uint64_t places, std::span<const uint8_t> text, std::span<uint8_t> out, uint16_t width);

}  // namespace print_utility
