// The 33-byte catalogue record of one directory entry, and the two character rules that
// fill its fields. Disk capture builds one record per entry found; the sort and the
// listing file read the fields by the offsets below.
#pragma once

#include <cstdint>
#include <span>

namespace disk_cataloguer {

inline constexpr int kRecordLength = 33;
// Bytes 0-31 order the records; bytes 0-27 decide whether two entries are duplicates.
inline constexpr int kKeyLength = 32;
inline constexpr int kDuplicateLength = 28;

// Field offsets inside a record.
inline constexpr int kFieldName = 0;       // 11: DirName as the directory holds it
inline constexpr int kFieldYear = 11;      // 2
inline constexpr int kFieldMonth = 13;     // 2
inline constexpr int kFieldDay = 15;       // 2
inline constexpr int kFieldMeridiem = 17;  // 1: 'a' or 'p'
inline constexpr int kFieldHour = 18;      // 2: 12-hour clock
inline constexpr int kFieldMinute = 20;    // 2
inline constexpr int kFieldSize = 22;      // 6
inline constexpr int kFieldDisk = 28;      // 3: disk number digits
inline constexpr int kFieldSystem = 31;    // 1: kSystemDisk or kNoSystemDisk
inline constexpr int kFieldMedia = 32;     // 1

inline constexpr uint8_t kSystemDisk = 0x42;    // 'B': the disk holds IO.SYS
inline constexpr uint8_t kNoSystemDisk = 0xA0;  // a space with its top bit set

using RecordBytes = std::span<uint8_t, kRecordLength>;
using ConstRecordBytes = std::span<const uint8_t, kRecordLength>;
// An ordinary search result as it lands in the transfer area: drive number, then entry.
using FoundBytes = std::span<const uint8_t, 33>;

// 30h OR (v div 10), then 30h + (v mod 10): two digits below 100, and for the year
// values 100-207 a first character that runs ':' to '?' and then wraps to '0'.
void PutTwoDigits(uint8_t value, std::span<uint8_t, 2> place);
// Right-aligned in six places behind spaces; six 'x' for 1,000,000 and above.
void FormatNumber6(uint32_t value, std::span<uint8_t, 6> place);
// Media letter by drive number (1 = A:): '5', '8', 'W', then 'U'.
uint8_t MediaLetter(uint8_t driveNumber);
void BuildCatalogRecord(FoundBytes found, std::span<const char, 3> diskNumber, uint8_t systemFlag,
                        RecordBytes record);

}  // namespace disk_cataloguer
