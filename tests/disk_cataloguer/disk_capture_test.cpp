// Disk capture: the IO.SYS mark, which entries are taken, disks dropped whole on a disk
// error or a full buffer, and the disk numbers they leave unused.
#include "disk_cataloguer/disk_capture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/disk_cataloguer/session_fixture.h"
#include "tests/disk_cataloguer/test_support.h"

namespace disk_cataloguer {
namespace {

using platform::PackDate;
using namespace testing_support;

// The listing's entry lines, without head and summary.
std::string EntryLines(const std::string& listing)
{
    // The mark "Media" CR CR LF is 8 bytes long, hence start + 8. The end is the first empty line,
    // and its leading CR LF is kept as the end of the last entry. A listing without either mark
    // comes back whole, so a failed comparison shows it. Use it on listings with entries: an empty
    // one would yield its total line.
    const size_t start = listing.find("Media\r\r\n");
    const size_t end = listing.find("\r\n\r\n", start);
    return start == std::string::npos || end == std::string::npos ? listing : listing.substr(start + 8, end + 2 - start - 8);
}

TEST(Capture, TakesNormalEntriesAndMarksASystemDisk)
{
    struct Case { const char* what; uint8_t ioSysAttribute; bool hasIoSys; char flag; };
    // IO.SYS marks the disk whatever its attributes here; hidden or system only keeps it from
    // getting a line of its own.
    constexpr Case cases[] = {
        {"hidden IO.SYS", platform::kAttrHidden, true, 'B'},
        {"system IO.SYS", platform::kAttrSystem, true, 'B'},
        {"hidden system IO.SYS", platform::kAttrHidden | platform::kAttrSystem, true, 'B'},
        {"plain IO.SYS", 0, true, 'B'},
        {"no IO.SYS", 0, false, ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRun run;
        run.machine.AddDrive('C');
        const auto day = PackDate(1990, 1, 1);
        if (c.hasIoSys)
            run.machine.AddFile('B', "IO.SYS", "io", day, 0, c.ioSysAttribute);
        // One file for each attribute: read-only and archive files are taken, while hidden,
        // system, volume label and directory entries are passed over.
        run.machine.AddFile('B', "READONLY.TXT", "r", day, 0, platform::kAttrReadOnly);
        run.machine.AddFile('B', "ARCHIVE.TXT", "a", day, 0, platform::kAttrArchive);
        run.machine.AddFile('B', "HIDDEN.TXT", "h", day, 0, platform::kAttrHidden);
        run.machine.AddFile('B', "SYSTEM.TXT", "s", day, 0, platform::kAttrSystem);
        run.machine.AddFile('B', "LABEL", "", day, 0, platform::kAttrVolume);
        run.machine.AddFile('B', "SUBDIR", "", day, 0, platform::kAttrDirectory);
        run.machine.SetKeys("B\r\x03 N");
        run.Run();
        const std::string tail = std::string("001") + c.flag + "  5\r\n";
        // The lines come out in name order, so a plain IO.SYS lands between ARCHIVE and READONLY.
        const std::string expected = "ARCHIVE  TXT        1   1-01-90  12:00a  " + tail +
                                     (c.hasIoSys && c.ioSysAttribute == 0 ? "IO       SYS        2   1-01-90  12:00a  " + tail : "") +
                                     "READONLY TXT        1   1-01-90  12:00a  " + tail;
        EXPECT_EQ(Escaped(EntryLines(run.File("ARKIV01.DAT"))), Escaped(expected));
    }
}

TEST(Capture, ADiskErrorDropsThePartlyReadDiskAndItsNumberIsReused)
{
    SessionRun run;
    run.machine.AddDrive('C');
    for (const char* name : {"ONE", "TWO", "THREE"})
        run.machine.AddFile('B', name, "x", PackDate(1990, 1, 1), 0);
    run.machine.AddFile('D', "FOUR", "x", PackDate(1990, 1, 1), 0);
    // Probe, first search and one next search of B:, then the second next search fails.
    run.machine.faults.diskErrorAtOperation = 4;
    // Two entries of B: were already read when the fourth operation fails; both go, and FOUR on D:
    // gets number 001.
    run.machine.SetKeys("BD\r\x03 N");
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kClear + kVersion + kDrivePrompt + "B:" + kDiskError + kDrivePrompt + "D:" + kDrivePrompt + ListingPrompt('C', "01") +
                      kPreparing + kAnother + kClear));
    EXPECT_EQ(Escaped(EntryLines(run.File("ARKIV01.DAT"))), Escaped("FOUR                1   1-01-90  12:00a  001   8\r\n"));
}

TEST(Capture, AnUnreadyDriveIsADiskErrorAndItsLetterStaysTheDefault)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddDrive('B').ready = false;
    run.machine.AddFile('D', "FILE", "x", PackDate(1990, 1, 1), 0);
    // The CR after the failed B takes B again, since the default moves with the choice and not
    // with success, so the disk error shows twice.
    run.machine.SetKeys("B\rD\r\x03 N");
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kClear + kVersion + kDrivePrompt + "B:" + kDiskError + kDrivePrompt + "B:" + kDiskError + kDrivePrompt +
                      "D:" + kDrivePrompt + ListingPrompt('C', "01") + kPreparing + kAnother + kClear));
}

TEST(Capture, EmptyDisksAndMissingDrivesUseNoNumberAndTheDefaultFollowsTheLastChoice)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddDrive('E');
    run.machine.AddFile('B', "FIRST", "x", PackDate(1990, 1, 1), 0);
    run.machine.AddFile('D', "SECOND", "x", PackDate(1990, 1, 1), 0);
    // Enter takes the start drive C: (empty); E: is empty, F: does not exist, "q" is
    // not a drive letter and takes F: again.
    run.machine.SetKeys("\rEFqBD\r\x03 N");
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kClear + kVersion + kDrivePrompt + "C:" + kDrivePrompt + "E:" + kDrivePrompt + "F:" + kDrivePrompt +
                      "F:" + kDrivePrompt + "B:" + kDrivePrompt + "D:" + kDrivePrompt + ListingPrompt('C', "01") + kPreparing + kAnother +
                      kClear));
    // Only disks that gave a record are numbered: four choices come and go before B:, which is
    // still 001, and D: is 002.
    EXPECT_EQ(Escaped(EntryLines(run.File("ARKIV01.DAT"))),
              Escaped("FIRST               1   1-01-90  12:00a  001   5\r\n"
                      "SECOND              1   1-01-90  12:00a  002   8\r\n"));
}

void AddFiles(SessionRun& run, char drive, int count)
{
    for (int i = 0; i < count; ++i) {
        char name[16];
        // Five digits with leading zeros make name order the same as creation order: FB00000 to
        // FB00999 for 1000 files on B:.
        std::snprintf(name, sizeof name, "F%c%05d", drive, i);
        run.machine.AddFile(drive, name, "", PackDate(1990, 1, 1), 0);
    }
}

TEST(Capture, TheBufferTakes1981RecordsAndDropsTheDiskThatCrossesTheLimit)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddDrive('E');
    // 1000 and 981 records reach the limit of 1981 exactly, so the single file on G: is the first
    // one too many.
    AddFiles(run, 'B', 1000);
    AddFiles(run, 'D', 981);
    AddFiles(run, 'G', 1);
    // 1,981 records, an empty disk is still taken, the one-entry disk fills the buffer.
    run.machine.SetKeys("BDEG N");
    // The full buffer goes straight to the listing prompt, so the space answers that one and no CR
    // and 03h are needed to leave the drive prompt.
    run.Run();
    EXPECT_EQ(Escaped(run.machine.Screen()),
              Escaped(kClear + kVersion + kDrivePrompt + "B:" + kDrivePrompt + "D:" + kDrivePrompt + "E:" + kDrivePrompt +
                      "G:" + kBufferFull + ListingPrompt('C', "01") + kPreparing + kAnother + kClear));
    EXPECT_EQ(run.session->recordCount, 1981);
    const std::string listing = run.File("ARKIV01.DAT");
    EXPECT_TRUE(listing.ends_with("Total file(s):       1981\r\n\r\n\x1A")) << Escaped(listing.substr(listing.size() - 40));
    EXPECT_EQ(listing.find("FG00000"), std::string::npos);
}

TEST(Capture, ADiskThatWouldCrossTheLimitIsDroppedWholeAndItsNumberStays)
{
    SessionRun run;
    run.machine.AddDrive('C');
    // 1900 and 100 records would pass 1981. The 81 that would still fit go as well, leaving 1900;
    // after the relisting with K, E: adds its two for 1902 in all.
    AddFiles(run, 'B', 1900);
    AddFiles(run, 'D', 100);
    AddFiles(run, 'E', 2);
    // After the full buffer a relisting goes back to the drive prompt: the next disk
    // takes the dropped disk's number 002.
    run.machine.SetKeys("BD RKE\r\x03 N");
    run.Run();
    const std::string listing = run.File("ARKIV02.DAT");
    EXPECT_TRUE(listing.ends_with("Total file(s):       1902\r\n\r\n\x1A")) << Escaped(listing.substr(listing.size() - 40));
    EXPECT_NE(listing.find("FE00001             0   1-01-90  12:00a  002   W\r\n"), std::string::npos);
    EXPECT_EQ(listing.find("FD0"), std::string::npos);
}

TEST(Capture, DiskNumbersWrapAfter999)
{
    SessionRun run;
    run.machine.AddDrive('C');
    run.machine.AddFile('B', "SAME", "x", PackDate(1990, 1, 1), 0);
    // One record for each of 1001 captures, well below the limit of 1981. The /K set below leaves
    // them in capture order, so line i, counted from 0, belongs to capture i + 1.
    run.machine.SetKeys(std::string(1001, 'B') + "\r\x03 N");
    run.machine.SetCommandTail("/K");
    run.Run();
    const std::string lines = EntryLines(run.File("ARKIV01.DAT"));
    // An entry line is 50 bytes with its CR LF, and the disk number starts at offset 41.
    EXPECT_EQ(lines.size(), 1001u * 50);
    EXPECT_EQ(lines.substr(998 * 50 + 41, 3), "999");
    // After 999 comes 000, and counting goes on with 001, a number the first disk already has.
    EXPECT_EQ(lines.substr(999 * 50 + 41, 3), "000");
    EXPECT_EQ(lines.substr(1000 * 50 + 41, 3), "001");
}

}  // namespace
}  // namespace disk_cataloguer
