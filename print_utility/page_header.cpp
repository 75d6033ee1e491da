// Formatting of the page header's fields: two-digit values, the 5-place number field
// and the file stamp. Called by the page composer for every file and page, and for
// every numbered line.
#include "print_utility/page_header.h"

namespace print_utility {

std::array<uint8_t, 2> FormatTwoDigits(uint8_t value)
{
    const int rest = value % 100;
    return {static_cast<uint8_t>('0' + rest / 10), static_cast<uint8_t>('0' + rest % 10)};
}

void FormatNumber5(uint16_t value, std::span<uint8_t, kNumberFieldLength> place)
{
    for (auto& c : place)
        c = ' ';
    size_t at = place.size() - 1;
    place[at] = static_cast<uint8_t>('0' + value % 10);
    for (unsigned rest = value / 10u; rest != 0; rest /= 10u)
        place[--at] = static_cast<uint8_t>('0' + rest % 10);
}

namespace {

void PutTwo(uint8_t* at, int value)
{
    const auto digits = FormatTwoDigits(static_cast<uint8_t>(value));
    at[0] = digits[0];
    at[1] = digits[1];
}

}  // namespace

void FormatFileStamp(platform::DirDate date, platform::DirTime time,
                     std::span<uint8_t, kStampFieldLength> place)
{
    // The year is 1980 plus the field, shown by its last two digits: field 20 is 2000,
    // so the sum 100 and more loses one hundred.
    int year = platform::DateYearsSince1980(date) + 80;
    if (year >= 100)
        year -= 100;
    uint8_t* p = place.data();
    PutTwo(p, platform::DateMonth(date));
    p[2] = '-';
    PutTwo(p + 3, platform::DateDay(date));
    p[5] = '-';
    PutTwo(p + 6, year);
    p[8] = ' ';
    PutTwo(p + 9, platform::TimeHour(time));
    p[11] = ':';
    PutTwo(p + 12, platform::TimeMinute(time));
    p[14] = ':';
    PutTwo(p + 15, platform::TimeSecondsHalf(time) * 2);
}

}  // namespace print_utility
