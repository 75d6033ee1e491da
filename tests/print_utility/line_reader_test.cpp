// Tests of the line reader on the in-memory machine: the bytes of a file and the lines
// they give, pieces of long lines, push-back, the state table and read failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory/memory_machine.h"
#include "print_utility/line_reader.h"
#include "tests/print_utility/escaped.h"

namespace print_utility {
namespace {

using platform::memory::MakeDirName;
using platform::memory::MemoryMachine;
using testing_support::Escaped;

constexpr auto kOk = ReaderResult::Ok;
constexpr auto kUnavailable = ReaderResult::Unavailable;

// Sets just the name; the other fields of the control block keep their defaults.
platform::Fcb FileBlock(std::string_view name83)
{
    platform::Fcb fcb;
    fcb.SetName(MakeDirName(name83));
    return fcb;
}

// One file on an in-memory machine with a reader over it. The order of the members matters: they
// are initialised as declared, and the services come from the machine and the reader from the
// services.
struct ReaderRig {
    MemoryMachine machine;
    platform::Services os = machine.Services();
    LineReader reader{os.files};
    platform::Fcb fcb = FileBlock("T.TXT");
    // Room for the longest piece: 250 characters, CR, LF and NUL.
    std::array<uint8_t, 253> destination{};

    explicit ReaderRig(std::string_view contents) { machine.AddFile('C', "T.TXT", contents); }

    // The line delivered, checked for its CR LF NUL ending.
    std::string Line()
    {
        const std::string line = testing_support::AsString(destination.data());
        EXPECT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        return line.substr(0, line.size() - 2);
    }

    // Opens the file, reads until something other than Ok comes back, and closes it. It also
    // checks that the end is final, whether the text ran out or a read failed: one more read gives
    // Unavailable, and closing still succeeds. The code that ended the loop goes out as decimal
    // text.
    std::vector<std::string> AllLines(std::string* endCode = nullptr)
    {
        std::vector<std::string> lines;
        EXPECT_EQ(reader.OpenText(fcb), kOk);
        ReaderResult r;
        // The limit of 100 lines stops the loop if a reader never reports an end.
        while ((r = reader.ReadLine(destination)) == kOk && lines.size() < 100)
            lines.push_back(Line());
        if (endCode)
            *endCode = std::to_string(static_cast<int>(r));
        EXPECT_EQ(reader.ReadLine(destination), kUnavailable) << "ended stays ended";
        EXPECT_EQ(reader.CloseText(fcb), kOk);
        return lines;
    }
};

using Lines = std::vector<std::string>;

TEST(ReadLine, TurnsBytesIntoLines)
{
    struct Case { const char* name; std::string bytes; Lines lines; };
    const std::string x127(127, 'x');
    // Records are 128 bytes, so 127 characters and CR fill one and the LF opens the next, and 127
    // characters and LF end the file exactly on a record. Contents with NUL bytes are given with a
    // length, as the literal would otherwise end at the first NUL.
    const Case cases[] = {
        {"empty file", "", {}},
        {"CR LF lines", "A\r\nB\r\n", {"A", "B"}},
        {"LF alone ends a line", "A\nB\n", {"A", "B"}},
        {"CR alone ends none", "A\rB\r\n", {"AB"}},
        {"blank line", "\r\n", {""}},
        {"blank lines behind text", "A\n\n\n", {"A", "", ""}},
        {"last line without LF is kept", "A\r\nB", {"A", "B"}},
        {"1Ah ends the text", std::string("A\r\n\x1A" "B\r\n"), {"A"}},
        {"line cut by 1Ah is kept", "A\x1A", {"A"}},
        {"1Ah at the start", "\x1A" "A\n", {}},
        {"CR behind the last LF is not a line", "A\n\r", {"A"}},
        {"NUL behind the last LF is not a line", std::string("A\n\0\0", 4), {"A"}},
        {"NUL bytes are dropped", std::string("A\0B\n", 4), {"AB"}},
        {"NUL bytes only", std::string(200, '\0'), {}},
        {"CR LF split by a record boundary", x127 + "\r\ny\n", {x127, "y"}},
        {"line across records", std::string(300, 'r') + "\n", {std::string(250, 'r'), std::string(50, 'r')}},
        {"length a multiple of 128", x127 + "\n", {x127}},
        {"record ending with CR", x127 + "\rz\n", {x127 + "z"}},
        {"control and high bytes stay", "\t\f\x1b\x80\xff\n", {"\t\f\x1b\x80\xff"}},
    };
    for (const auto& c : cases) {
        ReaderRig rig(c.bytes);
        EXPECT_EQ(rig.AllLines(), c.lines) << c.name;
    }
}

TEST(ReadLine, DeliversLongLinesInPiecesOf250Characters)
{
    const std::string a250(250, 'a'), b250(250, 'b');
    struct Case { const char* name; std::string bytes; Lines lines; };
    // The 250th character does not end the piece by itself: an LF, 1Ah or end of file right behind
    // it closes that same line, and another kept character starts the next piece. So 500
    // characters and an LF give two lines and no empty third.
    const Case cases[] = {
        {"exactly 250 is one line", a250 + "\r\n", {a250}},
        {"exactly 250 without LF", a250, {a250}},
        {"251 gives a piece and the rest", a250 + "c\n", {a250, "c"}},
        {"500 gives two pieces, no empty one", a250 + b250 + "\n", {a250, b250}},
        {"a dropped CR does not end a piece", a250 + "\rz\n", {a250, "z"}},
        {"exactly 250 before 1Ah", a250 + "\x1A", {a250}},
    };
    for (const auto& c : cases) {
        ReaderRig rig(c.bytes);
        EXPECT_EQ(rig.AllLines(), c.lines) << c.name;
    }
}

// There is one place for a pushed line. The second push replaces the first, so X is not delivered,
// and the read after it goes on with "two", since pushing does not move the place in the file.
TEST(PushBackLine, TheNextReadDeliversThePushedTextThenTheFileGoesOn)
{
    ReaderRig rig("one\ntwo\nlast");
    ASSERT_EQ(rig.reader.OpenText(rig.fcb), kOk);
    ASSERT_EQ(rig.reader.ReadLine(rig.destination), kOk);
    const uint8_t first[] = "X\r\n";
    const uint8_t second[] = "one\t\x80\r\n";
    EXPECT_EQ(rig.reader.PushBackLine(first), kOk);
    EXPECT_EQ(rig.reader.PushBackLine(second), kOk);
    ASSERT_EQ(rig.reader.ReadLine(rig.destination), kOk);
    EXPECT_EQ(Escaped(rig.Line()), Escaped("one\t\x80"));
    ASSERT_EQ(rig.reader.ReadLine(rig.destination), kOk);
    EXPECT_EQ(rig.Line(), "two");
    // The mended last line can be handed back too, and the end comes after it.
    ASSERT_EQ(rig.reader.ReadLine(rig.destination), kOk);
    EXPECT_EQ(rig.Line(), "last");
    // The buffer goes back as the reader filled it, with the CR LF that the file itself lacks
    // behind "last".
    EXPECT_EQ(rig.reader.PushBackLine(rig.destination.data()), kOk);
    ASSERT_EQ(rig.reader.ReadLine(rig.destination), kOk);
    EXPECT_EQ(rig.Line(), "last");
    EXPECT_EQ(rig.reader.ReadLine(rig.destination), kUnavailable);
    EXPECT_EQ(rig.reader.State(), ReaderState::Ended);
}

// Pushing succeeds in the closed and ended states too, but has no effect there: opening drops the
// text, and an ended reader answers Unavailable before looking at it.
TEST(PushBackLine, IsDiscardedByTheNextOpenAndNeverDeliveredWhenEnded)
{
    ReaderRig rig("A\n");
    const uint8_t text[] = "P\r\n";
    EXPECT_EQ(rig.reader.PushBackLine(text), kOk);
    EXPECT_EQ(rig.reader.State(), ReaderState::Closed);
    ASSERT_EQ(rig.reader.OpenText(rig.fcb), kOk);
    ASSERT_EQ(rig.reader.ReadLine(rig.destination), kOk);
    EXPECT_EQ(rig.Line(), "A");
    EXPECT_EQ(rig.reader.ReadLine(rig.destination), kUnavailable);
    EXPECT_EQ(rig.reader.PushBackLine(text), kOk);
    EXPECT_EQ(rig.reader.ReadLine(rig.destination), kUnavailable);
}

TEST(LineReader, FollowsItsStateTable)
{
    ReaderRig rig("A\nB\n");
    auto& r = rig.reader;
    // Closed
    EXPECT_EQ(r.CloseText(rig.fcb), kUnavailable);
    EXPECT_EQ(r.State(), ReaderState::Closed);
    // A read on a closed reader is refused and also moves it to Ended. From there opening is
    // refused as well, until a close brings it back to Closed.
    EXPECT_EQ(r.ReadLine(rig.destination), kUnavailable);
    EXPECT_EQ(r.State(), ReaderState::Ended);
    EXPECT_EQ(r.OpenText(rig.fcb), kUnavailable);
    EXPECT_EQ(r.CloseText(rig.fcb), kOk);
    EXPECT_EQ(r.State(), ReaderState::Closed);
    // Open: a second open changes nothing and reading goes on where it was.
    EXPECT_EQ(r.OpenText(rig.fcb), kOk);
    ASSERT_EQ(r.ReadLine(rig.destination), kOk);
    EXPECT_EQ(r.OpenText(rig.fcb), kUnavailable);
    EXPECT_EQ(r.State(), ReaderState::Open);
    // Codes outside the four requests change nothing.
    for (const uint8_t code : {0x03, 0x80}) {
        EXPECT_EQ(r.Request(static_cast<ReaderRequest>(code), {&rig.fcb, rig.destination}),
                  ReaderResult::BadRequest);
        EXPECT_EQ(r.State(), ReaderState::Open);
    }
    // A read does without the control block, and the close further down without a destination.
    ASSERT_EQ(r.Request(ReaderRequest::ReadLine, {nullptr, rig.destination}), kOk);
    EXPECT_EQ(rig.Line(), "B");
    // Ended
    EXPECT_EQ(r.ReadLine(rig.destination), kUnavailable);
    EXPECT_EQ(r.OpenText(rig.fcb), kUnavailable);
    EXPECT_EQ(r.State(), ReaderState::Ended);
    EXPECT_EQ(r.Request(ReaderRequest::CloseText, {&rig.fcb, {}}), kOk);
    EXPECT_EQ(r.State(), ReaderState::Closed);
    // Reopened, the file is read from its start again.
    EXPECT_EQ(r.OpenText(rig.fcb), kOk);
    ASSERT_EQ(r.ReadLine(rig.destination), kOk);
    EXPECT_EQ(rig.Line(), "A");
}

TEST(ReadLine, ReportsAFailedReadOrOpenAsReadError)
{
    // The first line takes 101 bytes, so record 1 also holds 27 of the b characters. The failure
    // in record 2 drops that begun line; the finished one before it is still delivered.
    ReaderRig failing(std::string(100, 'a') + "\n" + std::string(100, 'b') + "\n" + "c\n");
    failing.machine.faults.readFailAtRecord = 2;
    std::string code;
    EXPECT_EQ(failing.AllLines(&code), Lines{std::string(100, 'a')});
    EXPECT_EQ(code, std::to_string(0x10));

    // Opening a missing file reports Ok, as AllLines checks; the failure shows as 10h at the first
    // read.
    ReaderRig missing("A\n");
    missing.fcb = FileBlock("GONE.TXT");
    EXPECT_EQ(missing.AllLines(&code), Lines{});
    EXPECT_EQ(code, std::to_string(0x10));
}

}  // namespace
}  // namespace print_utility

namespace print_utility {
namespace {

// The lines a text gives, by the reader's rules written the slow way: CR and NUL dropped,
// LF ends a line, 1Ah ends the text, a last line without LF kept, pieces of 250.
std::vector<std::string> ModelLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        // Leaves the loop but not the function, so text gathered before the 1Ah is still kept as a
        // last line.
        if (c == 0x1A)
            break;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r' && c != 0) {
            // Tested before the character is added, so a full piece is closed when a further
            // character comes. Exactly 250 and an LF stay one line.
            if (line.size() == 250) {
                lines.push_back(line);
                line.clear();
            }
            line += ch;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

TEST(ReadLine, AgreesWithTheByteRulesWhereverTheSpecialBytesFall)
{
    // Each special byte at every place of the first records, so that it meets every
    // position within a record, the record ends and the block scan's boundaries.
    for (const char special : {'\n', '\r', '\0', '\x1A'}) {
        // 300 places take in the record ends at 128 and 256 and the piece limit at 250.
        for (size_t at = 0; at < 300; ++at) {
            std::string text(at, 'a');
            text += special;
            // The last line's length runs from 0 to 130 with the place, so the end of the file
            // shifts against the records as well.
            text += std::string(37, 'b') + "\r\n" + std::string(at % 131, 'c') + "\n";
            SCOPED_TRACE(testing::Message() << "byte " << int(special) << " at " << at);
            ReaderRig rig(text);
            EXPECT_EQ(rig.AllLines(), ModelLines(text));
        }
    }
}

}  // namespace
}  // namespace print_utility
