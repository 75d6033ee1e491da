// The listing file's bytes: the worked example of two records, the entry line columns,
// suppression and counts under S, the empty catalogue, the title date and write failures.
#include "disk_cataloguer/listing_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "disk_cataloguer/record_sort.h"
#include "platform/memory/memory_machine.h"
#include "tests/disk_cataloguer/test_support.h"

namespace disk_cataloguer {
namespace {

using platform::PackDate;
using platform::PackTime;
using testing_support::AsString;
using testing_support::Escaped;
using testing_support::Record;

// Both records go through Record and so through the real BuildCatalogRecord. The first argument,
// the drive, decides the media column: 2 prints as 5 and 5 prints as W. The last one is the flag:
// 42h prints as B, A0h as a blank.
const auto kReport = Record(2, "REPORT  TXT", PackDate(1985, 11, 3), PackTime(14, 7, 0), 957, "001", 0x42);
const auto kNotes = Record(5, "NOTES   DOC", PackDate(1986, 3, 5), PackTime(9, 30, 0), 128, "012", 0xA0);

// One listing run: Add fills the session's buffer, Write produces the file on the in-memory
// machine, and File reads it back. Sorting is left to the test, so records are listed in the order
// in which the buffer holds them when Write is called.
struct ListingRun {
    platform::memory::MemoryMachine machine;
    std::unique_ptr<CatalogSession> session = std::make_unique<CatalogSession>();

    // Appends at the offset given by the count before its increment, so records lie back to back.
    // The caller keeps the count within what the buffer holds.
    void Add(const std::array<uint8_t, kRecordLength>& record)
    {
        std::copy(record.begin(), record.end(), session->catalogBuffer.begin() + session->recordCount++ * kRecordLength);
    }
    // The five operations in order, on drive C: as ARKIV01.DAT.
    ListingResult Write()
    {
        machine.AddDrive('C');
        platform::Services os = machine.Services();
        // The listing goes through the session's transfer area, so the file services must point
        // there before the first operation on the file. ListingFile gets the same area.
        os.files.SetTransferAddress(session->transferArea);
        session->fileNumber = {'0', '1'};
        session->startDrive = 2;
        ListingFile file{os.files, session->transferArea};
        ListingResult result = CreateListingFile(file, session->startDrive, session->fileNumber);
        // Each operation runs only while the result is still Done, so Write returns the first
        // failure. AbandonListingFile runs on every path, after a clean close too, and does not
        // change that result.
        if (result == ListingResult::Done) result = WriteListingHeader(file, os.drives.Today());
        if (result == ListingResult::Done) result = WriteListingEntries(file, *session);
        if (result == ListingResult::Done) result = WriteListingSummary(file, *session);
        if (result == ListingResult::Done) result = CloseListingFile(file);
        AbandonListingFile(file);
        return result;
    }
    // A file that was never created reads as <no file>, which keeps it apart from one that exists
    // but is empty.
    std::string File() const { return machine.FileContents('C', "ARKIV01.DAT").value_or("<no file>"); }
};

constexpr std::string_view kWorkedExample =
    "\r\nARKIV Listing Date: 03-15-86\r\n\n"
    "  Name   Ext    Size     Date     Time   No. Media\r\r\n"
    "NOTES    DOC      128   3-05-86   9:30a  012   W\r\n"
    "REPORT   TXT      957  11-03-85   2:07p  001B  5\r\n"
    "\r\n"
    "Total file(s):          2\r\n"
    "\r\n\x1A";

// The first 86 bytes of the worked example. Tests that use it never set the date, so they rely on
// the machine starting at March 15, 1986.
constexpr std::string_view kHead =
    "\r\nARKIV Listing Date: 03-15-86\r\n\n  Name   Ext    Size     Date     Time   No. Media\r\r\n";

TEST(Listing, TheWorkedExampleOfTwoRecordsIs218Bytes)
{
    ListingRun run;
    run.machine.SetToday({1986, 3, 15, 6});
    // Added in reverse name order, so the expected text comes out only if the sort has exchanged
    // them.
    run.Add(kReport);
    run.Add(kNotes);
    SortRecordsByName(*run.session);
    ASSERT_EQ(run.Write(), ListingResult::Done);
    const std::string expected(kWorkedExample);
    // The sum is 33 bytes of title, 53 of column heads, two entry lines of 50, 2 for the blank
    // line, 27 for the total and 3 for the ending with its 1Ah: 218.
    EXPECT_EQ(expected.size(), 218u);
    EXPECT_EQ(Escaped(run.File()), Escaped(expected));
}

TEST(Listing, EmptyCatalogueHasNoClosingBlankLineOfEntries)
{
    // With no entries, the blank line that otherwise separates them from the summary is left out,
    // while the one before the final 1Ah stays. S prints its suppressed line even when the count
    // is 0.
    struct Case { ListMode mode; std::string_view summary; };
    const Case cases[] = {
        {ListMode::A, "Total file(s):          0\r\n"},
        {ListMode::S, "Files suppressed:       0\r\nTotal file(s):          0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.mode));
        ListingRun run;
        run.session->listMode = c.mode;
        ASSERT_EQ(run.Write(), ListingResult::Done);
        EXPECT_EQ(Escaped(run.File()), Escaped(std::string(kHead) + std::string(c.summary) + "\r\n\x1A"));
    }
}

TEST(Listing, SuppressesRepeatsOfTheRecordBeforeUnderSOnly)
{
    const auto big1 = Record(1, "BIG", PackDate(1990, 1, 1), 0, 2000000, "001");
    // Both sizes have seven digits and the column holds six characters, so both print as xxxxxx
    // and count as equal.
    const auto big2 = Record(1, "BIG", PackDate(1990, 1, 1), 0, 3000000, "002");  // six x both
    const auto a1 = Record(1, "A", PackDate(1990, 1, 1), 0, 10, "001");
    const auto a2 = Record(3, "A", PackDate(1990, 1, 1), 0, 10, "003");  // other disk and media
    const auto a3 = Record(1, "A", PackDate(1990, 1, 1), 0, 11, "001");  // last size digit differs
    for (ListMode mode : {ListMode::S, ListMode::A}) {
        SCOPED_TRACE(static_cast<char>(mode));
        ListingRun run;
        run.session->listMode = mode;
        run.session->suppressedCount = 0;
        // Added in the wanted order and not sorted, since each record is compared with its
        // neighbour. Here a2 repeats a1, a3 differs from a2 by its size of 11 against 10, and big2
        // repeats big1.
        for (const auto& r : {a1, a2, a3, big1, big2})
            run.Add(r);
        ASSERT_EQ(run.Write(), ListingResult::Done);
        const std::string all =
            "A                  10   1-01-90  12:00a  001   5\r\n"
            "A                  10   1-01-90  12:00a  003   8\r\n"
            "A                  11   1-01-90  12:00a  001   5\r\n"
            "BIG            xxxxxx   1-01-90  12:00a  001   5\r\n"
            "BIG            xxxxxx   1-01-90  12:00a  002   5\r\n";
        const std::string listedUnderS =
            "A                  10   1-01-90  12:00a  001   5\r\n"
            "A                  11   1-01-90  12:00a  001   5\r\n"
            "BIG            xxxxxx   1-01-90  12:00a  001   5\r\n";
        // The total counts suppressed records as well: under S three lines are listed and two
        // suppressed, yet the total stays 5.
        const std::string expected = mode == ListMode::S
            ? std::string(kHead) + listedUnderS + "\r\nFiles suppressed:       2\r\nTotal file(s):          5\r\n\r\n\x1A"
            : std::string(kHead) + all + "\r\nTotal file(s):          5\r\n\r\n\x1A";
        EXPECT_EQ(Escaped(run.File()), Escaped(expected));
        EXPECT_EQ(run.session->suppressedCount, mode == ListMode::S ? 2 : 0);
    }
}

TEST(FormatListingDate, KeepsLeadingZerosAndRunsPastNinetyNine)
{
    struct Case { platform::Date date; const char* text; };
    // The tens character is 0 plus the tens of the years since 1900, with no carry: 2000 gives
    // 100, ten tens, and the character ten places after 0 is the colon. 2024 gives 12 tens, hence
    // <4. From 2060 the count starts again at 00, so 2099 ends in 39.
    const Case cases[] = {
        {{1986, 3, 5, 0}, "03-05-86"}, {{1999, 12, 31, 0}, "12-31-99"}, {{2000, 1, 1, 0}, "01-01-:0"},
        {{2024, 7, 14, 0}, "07-14-<4"}, {{2060, 2, 29, 0}, "02-29-00"}, {{2099, 12, 31, 0}, "12-31-39"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AsString(FormatListingDate(c.date)), c.text);
}

TEST(BuildEntryLine, BlanksALeadingZeroOfMonthAndHourOnly)
{
    // Month and hour of 10 fill both places, while the day keeps its zero as 05. A size of 0 still
    // prints one digit, and 2005 prints as :5.
    const auto record = Record(7, "X       Y", PackDate(2005, 10, 5), PackTime(10, 0, 0), 0, "999", 0xC2);
    std::array<uint8_t, kEntryLineLength> line{};
    BuildEntryLine(record, line);
    // A flag with its top bit set prints with the bit cleared.
    EXPECT_EQ(Escaped(AsString(line)), Escaped("X        Y          0  10-05-:5  10:00a  999B  U\r\n"));
}

TEST(Listing, AWriteFailureKeepsTheBytesBeforeItAndClosesTheFile)
{
    // A limit of 0 expects an empty file, not a missing one. 100 stops 14 bytes into the first
    // entry line, which begins after 86 bytes, and 217 loses only the closing 1Ah.
    for (long limit : {0L, 1L, 100L, 217L}) {
        SCOPED_TRACE(limit);
        ListingRun run;
        run.machine.faults.writeFailAfterBytes = limit;
        run.Add(kReport);
        run.Add(kNotes);
        SortRecordsByName(*run.session);
        EXPECT_EQ(run.Write(), ListingResult::WriteFailed);
        EXPECT_EQ(Escaped(run.File()), Escaped(kWorkedExample.substr(0, static_cast<size_t>(limit))));
    }
}

}  // namespace
}  // namespace disk_cataloguer
