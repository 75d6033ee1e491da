// The record arithmetic of a file control block: where its current block and current
// record point (128 records a block), the random record field made from them (24h), the
// record size a block is read and written with (0 stands for 128), and the fields moved
// on after a sequential read (14h) or a random block write (28h). Pure functions on the
// shared record; both platform implementations call them.
//
// The current record is taken as it stands, 0-255: block * 128 + record. A program that
// sets a current record of 128 or more (the system itself never does) so names a record
// of a later block, and the random record field says just that; masking it to 7 bits
// would turn it into an earlier record of the same block and send the next write back
// over bytes already written.
#pragma once

#include <cstdint>

#include "platform/services.h"

namespace platform {

inline constexpr uint32_t kRecordsPerBlock = 128;
inline constexpr uint16_t kDefaultRecordSize = 128;

// The record the current block and current record point to.
inline uint32_t CurrentRecordNumber(const Fcb& fcb)
{
    return uint32_t{fcb.CurrentBlock()} * kRecordsPerBlock + fcb.CurrentRecord();
}

// Points the current block and current record to `record` (the block wraps at 65536).
inline void SetCurrentRecordNumber(Fcb& fcb, uint32_t record)
{
    fcb.SetCurrentBlock(static_cast<uint16_t>(record / kRecordsPerBlock));
    fcb.SetCurrentRecord(static_cast<uint8_t>(record % kRecordsPerBlock));
}

// The record size blocks are read and written with: the field, or 128 when it is 0.
inline uint16_t RecordSizeOf(const Fcb& fcb)
{
    return fcb.RecordSize() == 0 ? kDefaultRecordSize : fcb.RecordSize();
}

// Open and create (0Fh, 16h): the first record (current block and current record 0)
// and the record size 128, so that a file opened again is read from its start.
inline void StartRecords(Fcb& fcb)
{
    SetCurrentRecordNumber(fcb, 0);
    fcb.SetRecordSize(kDefaultRecordSize);
}

// 24h: the random record field from the current block and current record.
inline void SetRandomFromCurrent(Fcb& fcb) { fcb.SetRandomRecord(CurrentRecordNumber(fcb)); }

// After a sequential read (14h) that took a record: the next record.
inline void AdvanceSequential(Fcb& fcb) { SetCurrentRecordNumber(fcb, CurrentRecordNumber(fcb) + 1); }

// The byte offset of the random record field's record.
inline uint64_t RandomRecordOffset(const Fcb& fcb) { return uint64_t{fcb.RandomRecord()} * RecordSizeOf(fcb); }

// After a random block write (28h) of `records` whole records: the random record field
// and the current block and record point past them.
inline void AdvanceRandom(Fcb& fcb, uint32_t records)
{
    const uint32_t next = fcb.RandomRecord() + records;
    fcb.SetRandomRecord(next);
    SetCurrentRecordNumber(fcb, next);
}

}  // namespace platform
