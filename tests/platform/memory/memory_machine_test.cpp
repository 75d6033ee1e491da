// Tests of the in-memory machine's services as program tests rely on them: search
// filtering and state, record reads, create and write with faults, the critical disk
// error and Ctrl-C with and without handlers, the keyboard script and the command tail.
#include "platform/memory/memory_machine.h"
#include "tests/support/escaped.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_view_literals;
using platform::DirEntry;
using platform::ExtendedFcb;
using platform::Fcb;
using platform::FileResult;
using platform::Io;
using platform::RecordRead;
using platform::SearchResult;
using platform::WriteResult;
using platform::memory::MakeDirName;
using platform::memory::MemoryMachine;

using testing_support::Escaped;

#define EXPECT_BYTES(actual, expected) \
    EXPECT_EQ(Escaped(actual), Escaped(expected))

Fcb Block(uint8_t drive, std::string_view name83)
{
    Fcb fcb;
    fcb.SetDrive(drive);
    fcb.SetName(MakeDirName(name83));
    return fcb;
}

Fcb AllFiles(uint8_t drive)
{
    Fcb fcb;
    fcb.SetDrive(drive);
    fcb.SetName(MakeDirName("????????.???"));
    return fcb;
}

DirEntry RawEntry(std::string_view name11, uint8_t attribute)
{
    DirEntry e;
    for (size_t i = 0; i < 11; ++i)
        e.bytes[i] = static_cast<uint8_t>(name11[i]);
    e.SetAttribute(attribute);
    return e;
}

// A directory holding one entry of each kind, a deleted entry, and one behind the end mark.
void AddMixedDirectory(MemoryMachine& m)
{
    m.AddFile('B', "PLAIN.TXT", "p");
    m.AddFile('B', "RO.TXT", "", 0, 0, platform::kAttrReadOnly);
    m.AddFile('B', "HID.TXT", "", 0, 0, platform::kAttrHidden);
    m.AddFile('B', "SYS.TXT", "", 0, 0, platform::kAttrSystem);
    m.AddFile('B', "IO.SYS", "", 0, 0, platform::kAttrHidden | platform::kAttrSystem);
    m.AddRawEntry('B', RawEntry("MYDISK     ", platform::kAttrVolume));
    m.AddRawEntry('B', RawEntry("SUBDIR     ", platform::kAttrDirectory));
    m.AddRawEntry('B', RawEntry("ALONGNAMETX", 0x0F));
    m.AddRawEntry('B', RawEntry("\xE5" "GONE   TXT", 0));
    m.AddFile('B', "AR.TXT", "", 0, 0, platform::kAttrArchive);
    m.AddRawEntry('B', RawEntry("\0ENDMARK   "sv, 0));
    m.AddFile('B', "AFTER.TXT", "");
}

std::string NameIn(const std::vector<uint8_t>& area, size_t at)
{
    return std::string(area.begin() + static_cast<long>(at), area.begin() + static_cast<long>(at) + 11);
}

std::vector<std::string> FindAll(MemoryMachine& m, Fcb fcb)
{
    std::vector<uint8_t> area(64);
    auto os = m.Services();
    os.files.SetTransferAddress(area);
    std::vector<std::string> names;
    for (auto r = os.files.SearchFirst(fcb); r == SearchResult::Found; r = os.files.SearchNext(fcb))
        names.push_back(NameIn(area, 1));
    return names;
}

std::vector<std::string> FindAllExtended(MemoryMachine& m, uint8_t attribute)
{
    std::vector<uint8_t> area(64);
    auto os = m.Services();
    os.files.SetTransferAddress(area);
    ExtendedFcb x;
    x.attribute = attribute;
    x.fcb = AllFiles(2);
    std::vector<std::string> names;
    for (auto r = os.files.SearchFirst(x); r == SearchResult::Found; r = os.files.SearchNext(x))
        names.push_back(NameIn(area, 8));
    return names;
}

using Names = std::vector<std::string>;

TEST(MemorySearch, OrdinaryBlockFindsNormalEntriesInOrderUpToTheEndMark)
{
    MemoryMachine m;
    AddMixedDirectory(m);
    EXPECT_EQ(FindAll(m, AllFiles(2)), (Names{"PLAIN   TXT", "RO      TXT", "AR      TXT"}));
    EXPECT_EQ(FindAll(m, Block(2, "R?.TXT")), (Names{"RO      TXT"}));
    EXPECT_EQ(FindAll(m, Block(2, "AFTER.TXT")), Names{});
}

TEST(MemorySearch, ExtendedBlockAddsTheSpecialEntriesItsAttributeNames)
{
    struct Case {
        uint8_t attribute;
        Names names;
    };
    const Case cases[] = {
        {0x00, {"PLAIN   TXT", "RO      TXT", "AR      TXT"}},
        {0x02, {"PLAIN   TXT", "RO      TXT", "HID     TXT", "AR      TXT"}},
        {0x06, {"PLAIN   TXT", "RO      TXT", "HID     TXT", "SYS     TXT", "IO      SYS", "AR      TXT"}},
        {0x10, {"PLAIN   TXT", "RO      TXT", "SUBDIR     ", "AR      TXT"}},
        {0x08, {"MYDISK     "}},
        {0x3F, {"PLAIN   TXT", "RO      TXT", "HID     TXT", "SYS     TXT", "IO      SYS", "SUBDIR     ",
                "AR      TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << int(c.attribute));
        MemoryMachine m;
        AddMixedDirectory(m);
        EXPECT_EQ(FindAllExtended(m, c.attribute), c.names);
    }
}

TEST(MemorySearch, WritesTheDriveAndEntryWithTheExtendedHeaderIntoTheTransferArea)
{
    MemoryMachine m;
    m.AddFile('C', "IO.SYS", "12345", platform::PackDate(1985, 7, 4), platform::PackTime(10, 30, 0),
              platform::kAttrHidden);
    auto os = m.Services();
    std::vector<uint8_t> area(41, 0xAA);
    os.files.SetTransferAddress(area);
    ExtendedFcb x;
    x.attribute = 0x06;
    x.fcb = Block(0, "IO.SYS");  // drive 0: the current drive, C:
    ASSERT_EQ(os.files.SearchFirst(x), SearchResult::Found);
    const std::string got(area.begin(), area.end());
    EXPECT_BYTES(got, "\xFF\0\0\0\0\0\x02\x03IO      SYS\x02\0\0\0\0\0\0\0\0\0\0\xC0\x53\xE4\x0A\0\0\x05\0\0\0\xAA"sv);

    // Too small an area: the search still answers and writes nothing.
    std::vector<uint8_t> small(32, 0xAA);
    os.files.SetTransferAddress(small);
    Fcb fcb = Block(3, "IO.SYS");
    EXPECT_EQ(os.files.SearchFirst(x), SearchResult::Found);
    EXPECT_EQ(small, std::vector<uint8_t>(32, 0xAA));
    EXPECT_EQ(os.files.SearchFirst(fcb), SearchResult::NoMatch);  // hidden: not for an ordinary block
}

TEST(MemorySearch, KeepsItsPlaceInEachBlockSoTwoSearchesInterleave)
{
    MemoryMachine m;
    for (auto name : {"A.TXT", "B.DOC", "C.TXT", "D.DOC", "E.TXT"})
        m.AddFile('A', name, "");
    auto os = m.Services();
    std::vector<uint8_t> area(33);
    os.files.SetTransferAddress(area);
    Fcb txt = Block(1, "????????.TXT");
    Fcb doc = Block(1, "????????.DOC");
    Names seen;
    ASSERT_EQ(os.files.SearchFirst(txt), SearchResult::Found);
    seen.push_back(NameIn(area, 1));
    ASSERT_EQ(os.files.SearchFirst(doc), SearchResult::Found);
    seen.push_back(NameIn(area, 1));
    while (true) {
        const bool t = os.files.SearchNext(txt) == SearchResult::Found;
        if (t)
            seen.push_back(NameIn(area, 1));
        const bool d = os.files.SearchNext(doc) == SearchResult::Found;
        if (d)
            seen.push_back(NameIn(area, 1));
        if (!t && !d)
            break;
    }
    EXPECT_EQ(seen, (Names{"A       TXT", "B       DOC", "C       TXT", "D       DOC", "E       TXT"}));
    EXPECT_EQ(os.files.SearchNext(txt), SearchResult::NoMatch);

    Fcb fresh = AllFiles(1);
    EXPECT_EQ(os.files.SearchNext(fresh), SearchResult::NoMatch);  // never searched
    Fcb missing = AllFiles(5);                                      // E: does not exist
    const int before = m.DiskOperations();
    EXPECT_EQ(os.files.SearchFirst(missing), SearchResult::NoMatch);
    EXPECT_EQ(m.DiskOperations(), before + 1);
    EXPECT_FALSE(m.Ended());
}

TEST(MemoryRead, GivesFullAndPartialRecordsThenEndOfFile)
{
    MemoryMachine m;
    const std::string text = std::string(128, 'a') + std::string(128, 'b') + "tail";
    m.AddFile('C', "T.TXT", text, platform::PackDate(1990, 1, 2), platform::PackTime(3, 4, 6));
    m.AddFile('C', "WILD.TXT", "");
    auto os = m.Services();
    std::vector<uint8_t> area(129, 0xAA);
    os.files.SetTransferAddress(area);
    Fcb fcb = Block(0, "t.txt");
    ASSERT_EQ(os.files.Open(fcb), FileResult::Done);
    EXPECT_EQ(fcb.FileSize(), 260u);
    EXPECT_EQ(fcb.RecordSize(), 128);
    EXPECT_EQ(fcb.Date(), platform::PackDate(1990, 1, 2));
    EXPECT_EQ(fcb.Time(), platform::PackTime(3, 4, 6));

    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::Full);
    EXPECT_EQ(area[0], 'a');
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::Full);
    EXPECT_EQ(area[127], 'b');
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::Partial);
    EXPECT_BYTES(std::string(area.begin(), area.begin() + 6), "tail\0\0"sv);
    EXPECT_EQ(area[127], 0);
    EXPECT_EQ(area[128], 0xAA);  // never beyond the record
    EXPECT_EQ(fcb.CurrentRecord(), 3);
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::EndOfFile);
    EXPECT_EQ(os.files.Close(fcb), FileResult::Done);
    EXPECT_EQ(os.files.Close(fcb), FileResult::Failed);
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::ReadFailure);  // no longer open

    Fcb wild = Block(0, "W???.TXT");
    EXPECT_EQ(os.files.Open(wild), FileResult::Failed);
    Fcb none = Block(0, "NONE.TXT");
    EXPECT_EQ(os.files.Open(none), FileResult::Failed);
}

TEST(MemoryRead, CurrentRecordWrapsIntoTheNextBlockAndPlannedFailureHitsTheNthRead)
{
    MemoryMachine m;
    std::string text(129 * 128, 'x');
    text[128 * 128] = 'Y';
    m.AddFile('C', "BIG", text);
    m.faults.readFailAtRecord = 3;
    auto os = m.Services();
    std::vector<uint8_t> area(128);
    os.files.SetTransferAddress(area);
    Fcb fcb = Block(0, "BIG");
    ASSERT_EQ(os.files.Open(fcb), FileResult::Done);
    fcb.SetCurrentRecord(127);
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::Full);
    EXPECT_EQ(fcb.CurrentBlock(), 1);
    EXPECT_EQ(fcb.CurrentRecord(), 0);
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::Full);
    EXPECT_EQ(area[0], 'Y');
    area[0] = 0;
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::ReadFailure);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(fcb.CurrentRecord(), 1);
    EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::EndOfFile);
}

TEST(MemoryWrite, CreateWriteCloseRoundTripStopsAtTheByteLimit)
{
    MemoryMachine m;
    m.SetToday({1999, 12, 31, 0});
    m.AddFile('D', "OUT.DAT", "old contents", 0, 0, platform::kAttrReadOnly);
    m.AddRawEntry('D', RawEntry("\0          "sv, 0));
    m.faults.writeFailAfterBytes = 200;
    auto os = m.Services();
    std::vector<uint8_t> area(128);
    os.files.SetTransferAddress(area);

    Fcb fcb = Block(4, "OUT.DAT");
    ASSERT_EQ(os.files.Create(fcb), FileResult::Done);
    EXPECT_EQ(fcb.FileSize(), 0u);
    os.files.SetRandomRecordField(fcb);
    EXPECT_EQ(fcb.RandomRecord(), 0u);
    std::fill(area.begin(), area.end(), uint8_t{'1'});
    EXPECT_EQ(os.files.RandomBlockWrite(fcb, 1), WriteResult::Done);
    EXPECT_EQ(fcb.RandomRecord(), 1u);
    std::fill(area.begin(), area.end(), uint8_t{'2'});
    EXPECT_EQ(os.files.RandomBlockWrite(fcb, 1), WriteResult::DiskFull);
    EXPECT_EQ(os.files.RandomBlockWrite(fcb, 1), WriteResult::DiskFull);
    EXPECT_EQ(os.files.RandomBlockWrite(fcb, 2), WriteResult::TransferAreaTooSmall);
    EXPECT_EQ(os.files.Close(fcb), FileResult::Done);

    EXPECT_EQ(m.FileContents('D', "out.dat"), std::string(128, '1') + std::string(72, '2'));
    Fcb found = Block(4, "OUT.DAT");
    EXPECT_EQ(FindAll(m, found), Names{"OUT     DAT"});  // replaced, not added
    std::vector<uint8_t> result(33);
    os.files.SetTransferAddress(result);
    ASSERT_EQ(os.files.SearchFirst(found), SearchResult::Found);
    DirEntry e;
    std::copy(result.begin() + 1, result.end(), e.bytes.begin());
    EXPECT_EQ(e.Size(), 200u);
    EXPECT_EQ(e.Attribute(), platform::kAttrArchive);
    EXPECT_EQ(e.Date(), platform::PackDate(1999, 12, 31));
    EXPECT_EQ(e.Time(), 0);

    Fcb added = Block(4, "NEW.DAT");
    ASSERT_EQ(os.files.Create(added), FileResult::Done);  // goes before the end mark
    EXPECT_EQ(FindAll(m, AllFiles(4)), (Names{"OUT     DAT", "NEW     DAT"}));
}

TEST(MemoryWrite, RecordSizeAndRandomRecordPlaceTheBytesAndAGapIsFilledWithNul)
{
    MemoryMachine m;
    auto os = m.Services();
    m.AddDrive('C');
    std::vector<uint8_t> area = {'a', 'b', 'c', 'd'};
    os.files.SetTransferAddress(area);
    Fcb fcb = Block(0, "R.BIN");
    ASSERT_EQ(os.files.Create(fcb), FileResult::Done);
    fcb.SetRecordSize(2);
    fcb.SetRandomRecord(2);
    EXPECT_EQ(os.files.RandomBlockWrite(fcb, 2), WriteResult::Done);
    EXPECT_EQ(fcb.RandomRecord(), 4u);
    fcb.SetRandomRecord(0);
    EXPECT_EQ(os.files.RandomBlockWrite(fcb, 1), WriteResult::Done);
    EXPECT_BYTES(*m.FileContents('C', "R.BIN"), "ab\0\0abcd"sv);
    EXPECT_EQ(fcb.FileSize(), 8u);
}

TEST(MemoryDelete, RemovesEveryMatchingEntryAndFailsWhenNoneMatches)
{
    MemoryMachine m;
    for (auto name : {"A1.TXT", "B.TXT", "A2.TXT"})
        m.AddFile('C', name, "x");
    auto os = m.Services();
    Fcb fcb = Block(0, "A?.TXT");
    EXPECT_EQ(os.files.Delete(fcb), FileResult::Done);
    EXPECT_EQ(FindAll(m, AllFiles(0)), Names{"B       TXT"});
    EXPECT_EQ(m.FileContents('C', "A1.TXT"), std::nullopt);
    EXPECT_EQ(os.files.Delete(fcb), FileResult::Failed);
}

// Each operation on a drive that raises the critical error, caught by the handler.
TEST(MemoryDiskError, ProtectedAndNotReadyDrivesRaiseItWhereTheyShould)
{
    MemoryMachine m;
    m.AddDrive('B').ready = false;
    m.AddFile('D', "F.TXT", "data");
    m.FindDrive('D')->writeProtected = true;
    auto os = m.Services();
    os.events.CatchDiskErrors();
    std::vector<uint8_t> area(128);
    os.files.SetTransferAddress(area);

    Fcb b = Block(2, "F.TXT");
    EXPECT_EQ(os.files.SearchFirst(b), SearchResult::DiskError);
    EXPECT_EQ(os.files.Open(b), FileResult::DiskError);
    Fcb w = Block(4, "F.TXT");
    EXPECT_EQ(os.files.SearchFirst(w), SearchResult::Found);
    EXPECT_EQ(os.files.Open(w), FileResult::Done);
    EXPECT_EQ(os.files.ReadSequential(w), RecordRead::Partial);
    EXPECT_EQ(os.files.RandomBlockWrite(w, 1), WriteResult::DiskError);
    EXPECT_EQ(os.files.Create(w), FileResult::DiskError);
    EXPECT_EQ(os.files.Delete(w), FileResult::DiskError);
    EXPECT_EQ(m.FileContents('D', "F.TXT"), "data");
    EXPECT_FALSE(m.Ended());
}

TEST(MemoryDiskError, NthOperationRaisesItCaughtOrEndingTheMachine)
{
    for (bool caught : {true, false}) {
        SCOPED_TRACE(caught ? "handler installed" : "default course");
        MemoryMachine m;
        m.AddFile('C', "A.TXT", "");
        m.AddFile('C', "B.TXT", "");
        m.faults.diskErrorAtOperation = 2;
        m.SetKeys("xy");
        auto os = m.Services();
        if (caught)
            os.events.CatchDiskErrors();
        std::vector<uint8_t> area(33);
        os.files.SetTransferAddress(area);
        Fcb fcb = AllFiles(0);
        EXPECT_EQ(os.files.SearchFirst(fcb), SearchResult::Found);
        EXPECT_EQ(os.files.SearchNext(fcb), SearchResult::DiskError);
        EXPECT_EQ(m.DiskOperations(), 2);
        EXPECT_EQ(m.Ended(), !caught);
        EXPECT_EQ(os.files.SearchFirst(fcb), caught ? SearchResult::Found : SearchResult::NoMatch);
        const Io written = os.console.DisplayChar('Z');
        const platform::KeyRead key = os.console.ReadKeyNoEcho();
        os.printer.WriteChar('P');
        if (caught) {
            EXPECT_EQ(written, Io::Done);
            EXPECT_EQ(key.key, 'x');
            EXPECT_EQ(m.Screen(), "Z");
            EXPECT_EQ(m.Printed(), "P");
        } else {
            EXPECT_EQ(m.EndReason(), "Disk error");
            EXPECT_EQ(key.io, Io::CtrlC);
            EXPECT_EQ(m.Screen(), "");
            EXPECT_EQ(m.Printed(), "");
        }
    }
}

TEST(MemoryConsole, CtrlCPendingBeforeThePlannedCharacterStopsTheString)
{
    for (bool caught : {true, false}) {
        SCOPED_TRACE(caught ? "handler installed" : "default course");
        MemoryMachine m;
        m.faults.ctrlCBeforeConsoleChar = 4;
        auto os = m.Services();
        if (caught)
            os.events.CatchCtrlC();
        EXPECT_EQ(os.console.DisplayChar('>'), Io::Done);
        EXPECT_EQ(os.console.DisplayString("ABCDE$ignored"), Io::CtrlC);
        EXPECT_EQ(m.Screen(), ">AB");
        EXPECT_EQ(m.ConsoleChars(), 4);
        EXPECT_EQ(m.Ended(), !caught);
        EXPECT_EQ(os.console.DisplayString("ok$"), caught ? Io::Done : Io::CtrlC);
        EXPECT_EQ(m.Screen(), caught ? ">ABok" : ">AB");
    }
}

TEST(MemoryConsole, ScriptedKeysGiveCtrlCFor03hAndAtTheEnd)
{
    MemoryMachine m;
    m.SetKeys("a\x03" "b\x03");
    auto os = m.Services();
    os.events.CatchCtrlC();
    EXPECT_EQ(os.console.DisplayChar('1'), Io::Done);  // 'a' waits for a key read
    EXPECT_EQ(m.KeysLeft(), 4u);
    const auto a = os.console.ReadKeyNoEcho();
    EXPECT_EQ(a.io, Io::Done);
    EXPECT_EQ(a.key, 'a');
    EXPECT_EQ(os.console.DisplayChar('2'), Io::CtrlC);  // the 03h is taken here
    EXPECT_EQ(os.console.ReadKeyNoEcho().key, 'b');
    EXPECT_EQ(os.console.ReadKeyNoEcho().io, Io::CtrlC);
    EXPECT_EQ(os.console.ReadKeyNoEcho().io, Io::CtrlC);  // end of the script
    EXPECT_EQ(os.console.DisplayString("no dollar"), Io::Done);
    EXPECT_EQ(m.Screen(), "1no dollar");
    EXPECT_FALSE(m.Ended());

    MemoryMachine plain;
    EXPECT_EQ(plain.Services().console.ReadKeyNoEcho().io, Io::CtrlC);
    EXPECT_TRUE(plain.Ended());
    EXPECT_EQ(plain.EndReason(), "Ctrl-C");
}

TEST(MemoryMachine, CommandTailDrivesParseAndDate)
{
    MemoryMachine m;
    m.SetCommandTail("/nln *.TXT");
    auto os = m.Services();
    EXPECT_EQ(os.commandTail.length, 10);
    EXPECT_BYTES(std::string(os.commandTail.text.begin(), os.commandTail.text.begin() + 11),
                 "/nln *.TXT\r");
    m.SetCommandTail(std::string(200, 'x'));
    EXPECT_EQ(os.commandTail.length, 126);
    EXPECT_EQ(os.commandTail.text[126], 0x0D);

    m.AddDrive('B');
    Fcb fcb;
    EXPECT_EQ(os.files.ParseFileName("b:x", fcb), platform::ParseResult::NoWildcards);
    EXPECT_EQ(os.files.ParseFileName("c:x", fcb), platform::ParseResult::BadDrive);
    EXPECT_EQ(os.drives.CurrentDrive(), 2);
    os.drives.SelectDisk(1);
    os.drives.SelectDisk(16);
    EXPECT_EQ(m.CurrentDrive(), 1);

    const platform::Date today = os.drives.Today();
    EXPECT_EQ(today.year, 1986);
    EXPECT_EQ(today.month, 3);
    EXPECT_EQ(today.day, 15);
    EXPECT_EQ(today.weekday, 6);  // a Saturday
}

}  // namespace
