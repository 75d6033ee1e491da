// The page header text with its name, stamp and page fields, and the number and digit
// formatting that fills them and the line-number prefix. The file selection writes the
// name field, the page composer the stamp and page fields; the line fitter lays it out.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/services.h"

namespace print_utility {

inline constexpr size_t kHeaderLength = 47;
inline constexpr size_t kNameField = 0;
inline constexpr size_t kNameFieldLength = 12;
inline constexpr size_t kStampField = 14;
inline constexpr size_t kStampFieldLength = 17;
inline constexpr size_t kPageField = 38;
inline constexpr size_t kNumberFieldLength = 5;

// The 12-character NAME.EXT form of a found file, filled with blanks.
using DisplayName = std::array<uint8_t, kNameFieldLength>;

struct PageHeader {
    // 47 characters and a NUL; the placeholders are overwritten before any header is laid out.
    std::array<uint8_t, kHeaderLength + 1> text = [] {
        constexpr char initial[] = "filename.xyz\t\tmm-dd-yy hh:mm:ss\t\tPage 00000\r\n\r\n";
        static_assert(sizeof(initial) == kHeaderLength + 1);
        std::array<uint8_t, kHeaderLength + 1> t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<uint8_t>(initial[i]);
        return t;
    }();

    std::span<uint8_t, kNameFieldLength> NameField() { return std::span<uint8_t, kNameFieldLength>(&text[kNameField], kNameFieldLength); }
    std::span<uint8_t, kStampFieldLength> StampField() { return std::span<uint8_t, kStampFieldLength>(&text[kStampField], kStampFieldLength); }
    std::span<uint8_t, kNumberFieldLength> PageField() { return std::span<uint8_t, kNumberFieldLength>(&text[kPageField], kNumberFieldLength); }
};

// Two digit characters of the value after whole hundreds are removed, tens first.
std::array<uint8_t, 2> FormatTwoDigits(uint8_t value);
// The value right-aligned in 5 places, blanks in front; 0 gives four blanks and 0.
void FormatNumber5(uint16_t value, std::span<uint8_t, kNumberFieldLength> place);
// "mm-dd-yy hh:mm:ss" from the directory date and time; no field is checked for range.
void FormatFileStamp(platform::DirDate date, platform::DirTime time,
                     std::span<uint8_t, kStampFieldLength> place);

}  // namespace print_utility
