// The record sort: order checked against a brute-force comparison over random records of
// many counts, the exact tie behaviour, the field orders the record format gives, and the
// disk-first variant.
#include "disk_cataloguer/record_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "disk_cataloguer/catalog_session.h"
#include "tests/disk_cataloguer/test_support.h"

namespace disk_cataloguer {
namespace {

using platform::PackDate;
using platform::PackTime;
using testing_support::Record;

// Lays the records back to back from the start of the buffer, in the order given, and leaves
// recordCount equal to their number. The caller passes no more than kMaxRecords.
std::unique_ptr<CatalogSession> SessionWith(const std::vector<std::array<uint8_t, kRecordLength>>& records)
{
    auto session = std::make_unique<CatalogSession>();
    for (const auto& r : records)
        std::copy(r.begin(), r.end(), session->catalogBuffer.begin() + session->recordCount++ * kRecordLength);
    return session;
}

// Returns copies, so a list taken before a sort still shows the old order after the buffer is
// sorted in place. As strings compare their bytes as unsigned, A0h and FFh rank above the letters
// in the checks below.
std::vector<std::string> RecordsOf(const CatalogSession& session)
{
    std::vector<std::string> out;
    for (int i = 0; i < session.recordCount; ++i)
        out.emplace_back(reinterpret_cast<const char*>(session.catalogBuffer.data()) + i * kRecordLength, kRecordLength);
    return out;
}

// Random records over a small alphabet, so that equal keys and equal prefixes are common.
std::vector<std::array<uint8_t, kRecordLength>> RandomRecords(int count, uint32_t seed)
{
    // A fixed seed gives the same records on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<std::array<uint8_t, kRecordLength>> records(count);
    for (auto& r : records)
        for (auto& byte : r)
            byte = static_cast<uint8_t>("AB\xA0\xFF"[random() % 4]);
    return records;
}

// Checks two things. Neighbours may not descend in their first keyLength bytes, where ties are
// allowed in either order. Then both lists are sorted by whole records and must be equal, which
// finds a record that was lost, doubled or altered even if the order is right.
void ExpectSortedPermutation(const std::vector<std::string>& before, const std::vector<std::string>& after,
                             size_t keyLength)
{
    for (size_t i = 1; i < after.size(); ++i)
        ASSERT_LE(after[i - 1].compare(0, keyLength, after[i], 0, keyLength), 0) << "at record " << i;
    auto a = before, b = after;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "the sort lost or changed a record";
}

TEST(SortRecords, OrdersRandomRecordsOfManyCounts)
{
    for (int count : {2, 3, 4, 5, 7, 16, 31, 64, 100, 333, 1000, 1981}) {
        SCOPED_TRACE(count);
        // The count doubles as the seed, so the trace of a failing count is enough to rebuild its
        // records.
        auto session = SessionWith(RandomRecords(count, static_cast<uint32_t>(count)));
        const auto before = RecordsOf(*session);
        SortRecordsByName(*session);
        ExpectSortedPermutation(before, RecordsOf(*session), kKeyLength);
    }
}

TEST(SortRecords, OrdersTheFullBufferInReverseAndLeavesTheBytesAboveAlone)
{
    std::vector<std::array<uint8_t, kRecordLength>> records;
    // The numbers have no leading zeros and the key is compared by bytes, so F10 belongs before
    // F9. The sorted order is therefore not the numeric one.
    for (int i = kMaxRecords; i > 0; --i) {
        // Appended, not a short literal + a temporary string: GCC 12 at -O2 reports a false
        // -Wrestrict inside that operator+.
        const std::string name = std::string("F").append(std::to_string(i));
        records.push_back(Record(3, name, PackDate(1990, 1, 1), 0, static_cast<uint32_t>(i)));
    }
    auto session = SessionWith(records);
    // Marks the gap between the last possible record and kSortWorkOffset, after the records are in
    // place and before the sort. A sort that runs past the full buffer would overwrite some of the
    // marks. Bytes from kSortWorkOffset on are not checked.
    std::fill(session->catalogBuffer.begin() + kMaxRecords * kRecordLength, session->catalogBuffer.begin() + kSortWorkOffset, '#');
    const auto before = RecordsOf(*session);
    SortRecordsByName(*session);
    ExpectSortedPermutation(before, RecordsOf(*session), kKeyLength);
    EXPECT_TRUE(std::all_of(session->catalogBuffer.begin() + kMaxRecords * kRecordLength,
                            session->catalogBuffer.begin() + kSortWorkOffset, [](uint8_t b) { return b == '#'; }));
}

TEST(SortRecords, GenericLengthsAndTheExactOrderOfEqualKeys)
{
    // Keys are the first byte, the second names the record. A chain pass of gap 2 carries
    // A3 past A2, so the equal keys do not keep their order.
    struct Case { const char* before; const char* after; };
    // These fix the exact result, not just a valid order: a stable sort would turn the first case
    // into A2A3B0B1 and fail.
    constexpr Case cases[] = {
        {"B0B1A2A3", "A3A2B0B1"},
        {"A0A1", "A0A1"},          // equal keys are never exchanged
        {"B0A1", "A1B0"},
        {"A0B1C2D3", "A0B1C2D3"},  // already in order
        {"C0B1A2", "A2B1C0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        std::string bytes = c.before;
        std::array<uint8_t, 2> carried{};
        // The string's own bytes are sorted in place as records of two bytes with a key of one.
        // B0B1A2A3 has 8 bytes, so the count passed is 4.
        SortRecords(static_cast<uint16_t>(bytes.size() / 2), std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
                    2, 1, carried);
        EXPECT_EQ(bytes, c.after);
    }
}

TEST(SortRecords, FieldOrdersOfTheRecordFormat)
{
    const auto day = PackDate(1990, 5, 5);
    struct Case { const char* what; std::array<uint8_t, kRecordLength> low, high; };
    // Times rank by the 12-hour clock, where 00:05 is 12:05 and follows 11:50, and 23:45 is 11:45.
    // The year 2060 counts as 00, below 80. A size of 1000000 becomes six x, which rank above
    // 65535. Flag A0h ranks above B only while bytes compare as unsigned and keep their top bit.
    const Case cases[] = {
        {"name part before extension", Record(1, "A       ZZZ", day, 0, 1), Record(1, "AB      A", day, 0, 1)},
        {"11:50 before 00:05", Record(1, "X", day, PackTime(11, 50, 0), 1), Record(1, "X", day, PackTime(0, 5, 0), 1)},
        {"23:45 before 12:30", Record(1, "X", day, PackTime(23, 45, 0), 1), Record(1, "X", day, PackTime(12, 30, 0), 1)},
        {"2060 before 1980", Record(1, "X", PackDate(2060, 1, 1), 0, 1), Record(1, "X", PackDate(1980, 1, 1), 0, 1)},
        {"9 before 10", Record(1, "X", day, 0, 9), Record(1, "X", day, 0, 10)},
        {"65535 before six x", Record(1, "X", day, 0, 65535), Record(1, "X", day, 0, 1000000)},
        {"disk 001 before 002", Record(1, "X", day, 0, 1, "001"), Record(1, "X", day, 0, 1, "002")},
        {"flag B before A0h", Record(1, "X", day, 0, 1, "001", 0x42), Record(1, "X", day, 0, 1, "001", 0xA0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The higher record goes in first, so a sort that does nothing fails each case. With two
        // records, checking the first one settles the order.
        auto session = SessionWith({c.high, c.low});
        SortRecordsByName(*session);
        EXPECT_EQ(RecordsOf(*session)[0], testing_support::AsString(c.low));
    }
}

TEST(SortRecords, MediaTakesNoPartInTheKey)
{
    // Drives 1 and 7 give different media, 5 and U, and all else is equal. Since equal keys are
    // not exchanged, onG stays first; if media counted, onA would move ahead of it.
    const auto onA = Record(1, "X", 0, 0, 1), onG = Record(7, "X", 0, 0, 1);
    auto session = SessionWith({onG, onA});
    SortRecordsByName(*session);
    EXPECT_EQ(RecordsOf(*session)[0], testing_support::AsString(onG));
}

TEST(SortRecordsByDisk, GroupsByDiskAndRestoresTheLayout)
{
    // Only the size of this list matters, as the loop replaces all 500 records.
    auto records = RandomRecords(500, 7);
    for (size_t i = 0; i < records.size(); ++i) {
        // The size is the index, which makes every record distinct, so the final comparison can
        // notice a single one lost or doubled. Names alternate against the disk numbers 001 to
        // 003, so ordering by name first would break the disk order.
        records[i] = Record(2, i % 2 ? "AAA" : "ZZZ", PackDate(1990, 1, 1 + i % 28), 0, static_cast<uint32_t>(i));
        const std::string disk = "00" + std::to_string(1 + i % 3);
        std::copy(disk.begin(), disk.end(), records[i].begin() + kFieldDisk);
    }
    auto session = SessionWith(records);
    const auto before = RecordsOf(*session);
    SortRecordsByDisk(*session);
    const auto after = RecordsOf(*session);
    // Reordered by disk number, then the rest of the key, every record intact.
    auto diskFirst = [](const std::string& r) { return r.substr(kFieldDisk, 3) + r.substr(0, kFieldDisk) + r[kFieldSystem]; };
    // diskFirst builds the expected key from the normal layout: three disk digits, then the bytes
    // before them, then the flag. Media is left out, as in the sort by name.
    for (size_t i = 1; i < after.size(); ++i)
        ASSERT_LE(diskFirst(after[i - 1]), diskFirst(after[i])) << "at record " << i;
    // Whole records are compared, so this also fails if the sort leaves the disk number moved
    // within a record.
    auto a = before, b = after;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace disk_cataloguer
