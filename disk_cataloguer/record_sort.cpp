// The in-place record sort of the catalogue and its disk-first variant. Takes the records
// and a spare record; called by the session before writing a listing. The pass structure
// is kept exactly, since it decides where records with equal keys end up.
#include "disk_cataloguer/record_sort.h"

#include <algorithm>
#include <cstring>

#include "disk_cataloguer/catalog_record.h"
#include "disk_cataloguer/session_record.h"

namespace disk_cataloguer {

namespace {

class RecordArea {
public:
    RecordArea(std::span<uint8_t> records, uint16_t recordLength, uint16_t keyLength, std::span<uint8_t> carried)
        : records(records), recordLength(recordLength), keyLength(keyLength), carried(carried)
    {
    }
    // Positions count from 1, as the chains run down to the lowest position 1 or more.
    uint8_t* At(int position) const { return records.data() + (position - 1) * recordLength; }
    uint8_t* Carried() const { return carried.data(); }
    int Compare(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, keyLength); }
    void Copy(uint8_t* to, const uint8_t* from) const { std::memmove(to, from, recordLength); }
    void Exchange(int position) const
    {
        Copy(Carried(), At(position));
        Copy(At(position), At(position + 1));
        Copy(At(position + 1), Carried());
    }

private:
    std::span<uint8_t> records;
    uint16_t recordLength;
    uint16_t keyLength;
    std::span<uint8_t> carried;
};

bool AdjacentPass(const RecordArea& area, uint16_t count)
{
    bool exchanged = false;
    for (uint16_t i = 1; i < count; ++i) {
        if (area.Compare(area.At(i), area.At(i + 1)) > 0) {
            area.Exchange(i);
            exchanged = true;
        }
    }
    return exchanged;
}

// Carries the smallest key of the chain top, top - gap, ... down to its lowest position.
// The carried record passes below record k only when its key is strictly smaller.
void ChainPass(const RecordArea& area, uint16_t top, uint16_t gap)
{
    area.Copy(area.Carried(), area.At(top));
    int16_t k = static_cast<int16_t>(top - gap);
    do {
        if (area.Compare(area.Carried(), area.At(k)) < 0) {
            area.Copy(area.At(k + gap), area.At(k));
        } else {
            area.Copy(area.At(k + gap), area.Carried());
            area.Copy(area.Carried(), area.At(k));
        }
        k = static_cast<int16_t>(k - gap);
    } while (k >= 1);
    area.Copy(area.At(k + gap), area.Carried());
}

}  // namespace

void SortRecords(uint16_t count, std::span<uint8_t> records, uint16_t recordLength, uint16_t keyLength,
                 std::span<uint8_t> carried)
{
    const RecordArea area(records, recordLength, keyLength, carried);
    uint16_t gap = count;
    for (;;) {
        gap /= 2;
        if (!AdjacentPass(area, count))
            return;
        if (gap == 0) {
            gap = count;  // the gaps start again from count halved
            continue;
        }
        for (uint16_t j = static_cast<uint16_t>(count - gap + 1); j <= count; ++j)
            ChainPass(area, j, gap);
    }
}

namespace {

std::span<uint8_t> SpareRecord(CatalogSession& session)
{
    return std::span<uint8_t>(session.catalogBuffer).subspan<kSortWorkOffset, kRecordLength>();
}

enum class Layout : uint8_t { DiskFirst, Record };

// Moves bytes 28-30 in front of bytes 0-27 (DiskFirst) or back behind them (Record),
// through the spare record; bytes 31 and 32 stay where they are.
void RotateDiskNumber(CatalogSession& session, Layout to)
{
    uint8_t* spare = SpareRecord(session).data();
    for (uint16_t i = 0; i < session.recordCount; ++i) {
        uint8_t* record = session.catalogBuffer.data() + i * kRecordLength;
        if (to == Layout::DiskFirst) {
            std::memcpy(spare, record + kFieldDisk, 3);
            std::memcpy(spare + 3, record, kDuplicateLength);
        } else {
            std::memcpy(spare + kFieldDisk, record, 3);
            std::memcpy(spare, record + 3, kDuplicateLength);
        }
        std::memcpy(record, spare, kFieldSystem);
    }
}

}  // namespace

void SortRecordsByName(CatalogSession& session)
{
    SortRecords(session.recordCount, session.catalogBuffer, kRecordLength, kKeyLength, SpareRecord(session));
}

void SortRecordsByDisk(CatalogSession& session)
{
    RotateDiskNumber(session, Layout::DiskFirst);
    SortRecordsByName(session);
    RotateDiskNumber(session, Layout::Record);
}

}  // namespace disk_cataloguer
