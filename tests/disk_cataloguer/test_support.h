// Helpers shared by the cataloguer's tests: escaped byte strings for readable failures
// and search results and records made from plain fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "disk_cataloguer/catalog_record.h"
#include "platform/services.h"
#include "tests/support/escaped.h"

namespace disk_cataloguer::testing_support {

using ::testing_support::Escaped;

// The 33 bytes an ordinary search leaves in the transfer area.
inline std::array<uint8_t, 33> Found(uint8_t drive, std::string_view dirName11, platform::DirDate date,
                                     platform::DirTime time, uint32_t size)
{
    platform::FoundEntry found{};
    found.drive = drive;
    for (size_t i = 0; i < 11; ++i)
        found.entry.bytes[i] = i < dirName11.size() ? static_cast<uint8_t>(dirName11[i]) : ' ';
    found.entry.SetTime(time);
    found.entry.SetDate(date);
    found.entry.SetSize(size);
    std::array<uint8_t, 33> bytes{};
    bytes[0] = found.drive;
    for (size_t i = 0; i < 32; ++i)
        bytes[1 + i] = found.entry.bytes[i];
    return bytes;
}

inline std::array<uint8_t, kRecordLength> Record(uint8_t drive, std::string_view dirName11, platform::DirDate date,
                                                 platform::DirTime time, uint32_t size,
                                                 std::string_view disk = "001", uint8_t flag = kNoSystemDisk)
{
    std::array<uint8_t, kRecordLength> record{};
    const std::array<char, 3> digits = {disk[0], disk[1], disk[2]};
    BuildCatalogRecord(Found(drive, dirName11, date, time, size), digits, flag, record);
    return record;
}

inline std::string AsString(std::span<const uint8_t> bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace disk_cataloguer::testing_support
