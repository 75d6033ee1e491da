// The listing file ARKIVnn.DAT: title with today's date, column titles, one line per
// record (duplicates left out and counted under S), counts and the end mark, written as
// one-byte records. The session's MakeListing step calls the five operations in order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "disk_cataloguer/session_record.h"

namespace disk_cataloguer {

enum class ListingResult : uint8_t { Done, OpenFailed, WriteFailed, DiskError };

inline constexpr int kEntryLineLength = 50;  // 48 characters, then CR LF

struct ListingFile {
    platform::FileServices& files;
    std::span<uint8_t> transferArea;  // the byte to write goes to its first byte
    platform::Fcb fcb = {};
    bool open = false;
};

// The entry line of one record, CR LF included.
void BuildEntryLine(ConstRecordBytes record, std::span<uint8_t, kEntryLineLength> line);
// month-day-year as three two-character fields of the title line.
std::array<uint8_t, 8> FormatListingDate(const platform::Date& today);

ListingResult CreateListingFile(ListingFile& file, uint8_t startDrive, std::span<const char, 2> fileNumber);
ListingResult WriteListingHeader(ListingFile& file, const platform::Date& today);
ListingResult WriteListingEntries(ListingFile& file, CatalogSession& session);
ListingResult WriteListingSummary(ListingFile& file, const CatalogSession& session);
ListingResult CloseListingFile(ListingFile& file);
// Closes a file left open by a failure, keeping what was written; the result of the
// close is of no use then.
void AbandonListingFile(ListingFile& file);

}  // namespace disk_cataloguer
