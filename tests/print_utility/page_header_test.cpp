// Tests of the page header's fields: the file stamp, the 5-place number field and the
// two-digit rule.
#include <gtest/gtest.h>

#include <string>

#include "print_utility/page_header.h"

namespace print_utility {
namespace {

// The array has exactly the field's length and no NUL, so the string is built from its two ends; a
// terminator would run over the field.
std::string Stamp(platform::DirDate date, platform::DirTime time)
{
    std::array<uint8_t, kStampFieldLength> place{};
    FormatFileStamp(date, time, place);
    return std::string(place.begin(), place.end());
}

std::string Number5(uint16_t value)
{
    std::array<uint8_t, kNumberFieldLength> place{};
    FormatNumber5(value, place);
    return std::string(place.begin(), place.end());
}

// Packs a directory date: years since 1980 from bit 9, the month from bit 5, the day below. March
// 14, 1986 is 6, 3, 14.
platform::DirDate RawDate(int yearField, int month, int day)
{
    return static_cast<platform::DirDate>((yearField << 9) | (month << 5) | day);
}

// The seconds field counts in steps of two, so 29 stands for 58 seconds.
platform::DirTime RawTime(int hour, int minute, int secondsField)
{
    return static_cast<platform::DirTime>((hour << 11) | (minute << 5) | secondsField);
}

TEST(FormatFileStamp, PrintsEveryFieldAsItComesWithTheYearAsTwoDigits)
{
    struct Case { platform::DirDate date; platform::DirTime time; const char* stamp; };
    // The year is 80 plus the field with whole hundreds dropped: 80 + 20 = 100 gives 00, and 80 +
    // 127 = 207 gives 07. Values outside the calendar are printed as they are, such as month 15,
    // day 0 or minute 63.
    const Case cases[] = {
        {0, 0, "00-00-80 00:00:00"},
        {RawDate(6, 3, 14), RawTime(9, 30, 29), "03-14-86 09:30:58"},
        {RawDate(19, 1, 1), 0, "01-01-99 00:00:00"},
        {RawDate(20, 1, 1), 0, "01-01-00 00:00:00"},
        {RawDate(119, 1, 1), 0, "01-01-99 00:00:00"},
        {RawDate(120, 1, 1), 0, "01-01-00 00:00:00"},
        {RawDate(127, 12, 31), 0, "12-31-07 00:00:00"},
        {RawDate(0, 15, 0), RawTime(31, 63, 31), "15-00-80 31:63:62"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Stamp(c.date, c.time), c.stamp) << "date " << c.date << " time " << c.time;
}

TEST(FormatNumber5, RightAlignsTheValueBehindBlanks)
{
    struct Case { uint16_t value; const char* text; };
    // 9999 and 10000 lie on either side of the last blank, and 65535 is the largest value, so five
    // places are enough for the type.
    const Case cases[] = {
        {0, "    0"}, {1, "    1"}, {10, "   10"}, {9999, " 9999"}, {10000, "10000"}, {65535, "65535"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Number5(c.value), c.text) << "value " << c.value;
}

TEST(FormatTwoDigits, DropsWholeHundredsAndKeepsTheLeadingZero)
{
    struct Case { uint8_t value; const char* text; };
    const Case cases[] = {{0, "00"}, {7, "07"}, {99, "99"}, {100, "00"}, {107, "07"}, {255, "55"}};
    for (const auto& c : cases) {
        const auto digits = FormatTwoDigits(c.value);
        EXPECT_EQ(std::string(digits.begin(), digits.end()), c.text) << "value " << int(c.value);
    }
}

// Both fields are written straight into the header's text. The name is left unset, so its
// placeholder has to come through unchanged, as do the tabs and line ends around the fields.
TEST(PageHeader, FieldsSitAtTheirPlacesInTheFixedText)
{
    PageHeader header;
    FormatNumber5(7, header.PageField());
    FormatFileStamp(RawDate(6, 3, 14), RawTime(9, 30, 29), header.StampField());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.text.data())),
              "filename.xyz\t\t03-14-86 09:30:58\t\tPage     7\r\n\r\n");
}

}  // namespace
}  // namespace print_utility
