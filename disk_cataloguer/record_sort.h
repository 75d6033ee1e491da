// Orders fixed-length records in place by a leading key: adjacent-pair passes, which alone
// decide when the order is reached, mixed with downward passes over the chains of a
// halving gap. The session calls SortRecords for the name order and SortRecordsByDisk for
// the disk-first order before each listing.
#pragma once

#include <cstdint>
#include <span>

namespace disk_cataloguer {

struct CatalogSession;

// `records` holds at least count * recordLength bytes; `carried` is the one spare record
// the sort moves records through (at least recordLength bytes, outside `records`).
void SortRecords(uint16_t count, std::span<uint8_t> records, uint16_t recordLength, uint16_t keyLength,
                 std::span<uint8_t> carried);
// Sorts the session's records with the disk number as the leading key, restoring every
// record's layout afterwards. Its spare record lives in the top of the catalogue buffer.
void SortRecordsByDisk(CatalogSession& session);
// The name order over the session's records, with the same spare record.
void SortRecordsByName(CatalogSession& session);

}  // namespace disk_cataloguer
