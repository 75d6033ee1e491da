// Helpers shared by the cataloguer's tests: escaped byte strings for readable failures
// and search results and records made from plain fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "disk_cataloguer/catalog_record.h"
#include "platform/services.h"

namespace disk_cataloguer::testing_support {

// Control bytes and bytes above 7Eh as \r, \n, \a, \xNN, so both sides of a mismatch read.
inline std::string Escaped(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\a') out += "\\a";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c > 0x7E) { out += "\\x"; out += kHex[c >> 4]; out += kHex[c & 15]; }
        else out += static_cast<char>(c);
    }
    return out;
}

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
