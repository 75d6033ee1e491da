// Builds catalogue records from directory search results and formats their two-character
// and six-character fields. Called by disk capture for each entry and by the listing file
// for its counts.
#include "disk_cataloguer/catalog_record.h"

#include <algorithm>

#include "platform/services.h"

namespace disk_cataloguer {

void PutTwoDigits(uint8_t value, std::span<uint8_t, 2> place)
{
    // An OR, not an add, on the first character: the year field's values of 160 and
    // above wrap back to '0' rather than running on past '?'.
    place[0] = static_cast<uint8_t>(0x30 | (value / 10));
    place[1] = static_cast<uint8_t>(0x30 + value % 10);
}

void FormatNumber6(uint32_t value, std::span<uint8_t, 6> place)
{
    if (value >= 1000000) {
        std::fill(place.begin(), place.end(), 'x');
        return;
    }
    for (int i = 5; i >= 0; --i) {
        place[i] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    }
    for (int i = 0; i < 5 && place[i] == '0'; ++i)
        place[i] = ' ';
}

uint8_t MediaLetter(uint8_t driveNumber)
{
    if (driveNumber <= 2)
        return '5';
    if (driveNumber <= 4)
        return '8';
    if (driveNumber <= 6)
        return 'W';
    return 'U';
}

namespace {

void PutTime(platform::DirTime time, RecordBytes record)
{
    int hour = platform::TimeHour(time);
    if (hour < 12) {
        record[kFieldMeridiem] = 'a';
        if (hour == 0)
            hour = 12;
    } else {
        record[kFieldMeridiem] = 'p';
        // Only 13 and above come down, so the impossible 24-31 read as 12-19.
        if (hour != 12)
            hour -= 12;
    }
    PutTwoDigits(static_cast<uint8_t>(hour), record.subspan<kFieldHour, 2>());
    PutTwoDigits(static_cast<uint8_t>(platform::TimeMinute(time)), record.subspan<kFieldMinute, 2>());
}

}  // namespace

void BuildCatalogRecord(FoundBytes found, std::span<const char, 3> diskNumber, uint8_t systemFlag,
                        RecordBytes record)
{
    const uint8_t* entry = found.data() + 1;
    record[kFieldMedia] = MediaLetter(found[0]);
    for (int i = 0; i < 3; ++i)
        record[kFieldDisk + i] = static_cast<uint8_t>(diskNumber[i]);
    record[kFieldSystem] = systemFlag;
    std::copy(entry, entry + 11, record.begin() + kFieldName);

    const platform::DirDate date = platform::Get16(entry + 24);
    PutTwoDigits(static_cast<uint8_t>(80 + platform::DateYearsSince1980(date)), record.subspan<kFieldYear, 2>());
    PutTwoDigits(static_cast<uint8_t>(platform::DateMonth(date)), record.subspan<kFieldMonth, 2>());
    PutTwoDigits(static_cast<uint8_t>(platform::DateDay(date)), record.subspan<kFieldDay, 2>());
    PutTime(platform::Get16(entry + 22), record);
    FormatNumber6(platform::Get32(entry + 28), record.subspan<kFieldSize, 6>());
}

}  // namespace disk_cataloguer
