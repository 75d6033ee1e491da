// Catalogue record bytes: the worked examples, the time, year, size and media rules.
#include "disk_cataloguer/catalog_record.h"

#include <gtest/gtest.h>

#include "tests/disk_cataloguer/test_support.h"

namespace disk_cataloguer {
namespace {

using platform::PackDate;
using platform::PackTime;
using testing_support::AsString;
using testing_support::Escaped;
using testing_support::Record;

TEST(BuildCatalogRecord, ReportTxtOnDriveBOfASystemDisk)
{
    // Field by field: 11 name characters, 851103 for the date, p0207 for 14:07, 957 right-aligned
    // in six places, disk number 001, the flag byte 42h as B, and 5, the media letter of drive 2.
    const auto record = Record(2, "REPORT  TXT", PackDate(1985, 11, 3), PackTime(14, 7, 0), 957, "001", 0x42);
    EXPECT_EQ(Escaped(AsString(record)), Escaped("REPORT  TXT851103p0207   957001B5"));
}

TEST(BuildCatalogRecord, SameEntryOnDriveEOfAPlainDisk)
{
    const auto record = Record(5, "REPORT  TXT", PackDate(1985, 11, 3), PackTime(14, 7, 0), 957, "012", 0xA0);
    EXPECT_EQ(Escaped(AsString(record)), Escaped("REPORT  TXT851103p0207   957012\xA0W"));
}

TEST(BuildCatalogRecord, TimesOnTheTwelveHourClock)
{
    struct Case { int hour, minute; const char* field; };  // meridiem, hour, minute
    // Hours above 12 lose 12 and their range is not checked: 24 gives 12 and 31 gives 19. Hour 0
    // shows as 12 with a.
    constexpr Case cases[] = {
        {0, 15, "a1215"}, {9, 30, "a0930"}, {11, 59, "a1159"}, {12, 0, "p1200"},
        {13, 5, "p0105"}, {23, 59, "p1159"}, {24, 0, "p1200"}, {31, 63, "p1963"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
        // Shifted together by hand, hour from bit 11 and minute from bit 5, to reach the largest
        // values the fields hold, 31 and 63.
        const auto time = static_cast<platform::DirTime>((c.hour << 11) | (c.minute << 5));
        const auto record = Record(1, "A", PackDate(1990, 1, 1), time, 0);
        EXPECT_EQ(AsString(std::span(record).subspan(kFieldMeridiem, 5)), c.field);
    }
}

TEST(BuildCatalogRecord, YearsMonthsAndDaysThroughPutTwoDigits)
{
    struct Case { int year, month, day; const char* field; };  // year, month, day characters
    // The tens of the year count from 1900 and may pass 9: 2000 is 100, so 10 past '0' gives ':',
    // and 2059 gives 15, '?'. At 2060 the 16 keeps only its low four bits and starts again at '0';
    // 2107 gives 20, so '4'.
    constexpr Case cases[] = {
        {1980, 1, 1, "800101"}, {1985, 11, 3, "851103"}, {1999, 12, 31, "991231"},
        {2000, 1, 1, ":00101"}, {2024, 7, 14, "<40714"}, {2059, 6, 1, "?90601"},
        {2060, 1, 1, "000101"}, {2107, 12, 31, "471231"}, {1986, 0, 0, "860000"},
        {1986, 15, 31, "861531"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const auto date = static_cast<platform::DirDate>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        const auto record = Record(1, "A", date, 0, 0);
        EXPECT_EQ(AsString(std::span(record).subspan(kFieldYear, 6)), c.field);
    }
}

TEST(FormatNumber6, RightAlignsBelowAMillionAndShowsSixXAbove)
{
    struct Case { uint32_t value; const char* text; };
    constexpr Case cases[] = {
        {0, "     0"}, {5, "     5"}, {128, "   128"}, {9999, "  9999"}, {10000, " 10000"},
        {65535, " 65535"}, {100000, "100000"}, {999999, "999999"}, {1000000, "xxxxxx"},
        {0x0FFFFFFF, "xxxxxx"},
        // The top four bits count: 10000005h is far above a million, never "5".
        {0x10000005, "xxxxxx"}, {0xF0000000, "xxxxxx"}, {0xFFFFFFFF, "xxxxxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::array<uint8_t, 6> place{};
        FormatNumber6(c.value, place);
        EXPECT_EQ(AsString(place), c.text);
    }
}

TEST(MediaLetter, ByDriveNumber)
{
    // Two drives each for 5, 8 and W, then U from drive 7 up. The string starts at drive 1, hence
    // the index drive - 1.
    constexpr char expected[] = "5588WWUUUUUUUUUU";  // drive numbers 1 to 16
    for (uint8_t drive = 1; drive <= 16; ++drive)
        EXPECT_EQ(MediaLetter(drive), expected[drive - 1]) << "drive " << int(drive);
    // Drive 0 falls in with drives 1 and 2, and the largest byte stays with U.
    EXPECT_EQ(MediaLetter(0), '5');
    EXPECT_EQ(MediaLetter(255), 'U');
}

}  // namespace
}  // namespace disk_cataloguer
