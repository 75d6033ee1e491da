// The record arithmetic of a file control block, on both machines from one table: the
// random record field that 24h makes of the current block and record, where a random
// block write puts its records (record size and random record), the fields it leaves,
// and the records a sequential read steps through.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/fcb_name.h"
#include "platform/fcb_record.h"
#include "platform/memory/memory_machine.h"
#include "tests/platform/host/quiet_machine.h"

namespace {

using platform::Fcb;
using platform::FileResult;
using platform::RecordRead;
using platform::WriteResult;

struct RecordCase {
    const char* name;
    uint16_t block;
    uint8_t record;
    uint16_t recordSize;
    uint16_t count;          // records written from the random record field that 24h made
    uint32_t random;         // the field 24h makes
    uint64_t offset;         // where the first byte written lands
    uint16_t blockAfter;     // the fields after the write
    uint8_t recordAfter;
};

// A current record of 128 or more names a record of a later block: block * 128 + record.
const RecordCase kCases[] = {
    {"the start", 0, 0, 1, 3, 0, 0, 0, 3},
    {"record 5 of size 4", 0, 5, 4, 2, 5, 20, 0, 7},
    {"block 1", 1, 2, 3, 1, 130, 390, 1, 3},
    {"the last record of a block", 0, 127, 2, 1, 127, 254, 1, 0},
    {"a current record of 128", 0, 128, 1, 1, 128, 128, 1, 1},
    {"a current record of 200 in block 2", 2, 200, 1, 2, 456, 456, 3, 74},
    {"record size 0 is 128", 0, 1, 0, 1, 1, 128, 0, 2},
};

// The one file both machines write: the case's records, then every field read back.
struct Outcome {
    uint32_t random = 0;
    uint32_t randomAfter = 0;
    uint16_t blockAfter = 0;
    uint8_t recordAfter = 0;
    std::string bytes;
};

size_t Written(const RecordCase& c) { return size_t{c.count} * (c.recordSize == 0 ? 128 : c.recordSize); }

Fcb Block(std::string_view name83)
{
    Fcb fcb;
    fcb.SetDrive(3);  // C:
    fcb.SetName(platform::memory::MakeDirName(name83));
    return fcb;
}

Outcome WriteCase(platform::Services os, const RecordCase& c, const std::function<std::string()>& contents)
{
    std::vector<uint8_t> area(Written(c), 'x');
    os.files.SetTransferAddress(area);
    Fcb fcb = Block("REC.BIN");
    EXPECT_EQ(os.files.Create(fcb), FileResult::Done);
    fcb.SetCurrentBlock(c.block);
    fcb.SetCurrentRecord(c.record);
    fcb.SetRecordSize(c.recordSize);
    os.files.SetRandomRecordField(fcb);
    Outcome out;
    out.random = fcb.RandomRecord();
    EXPECT_EQ(os.files.RandomBlockWrite(fcb, c.count), WriteResult::Done);
    out.randomAfter = fcb.RandomRecord();
    out.blockAfter = fcb.CurrentBlock();
    out.recordAfter = fcb.CurrentRecord();
    EXPECT_EQ(os.files.Close(fcb), FileResult::Done);
    out.bytes = contents();
    return out;
}

void Check(const RecordCase& c, const Outcome& out)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.random, c.random);
    EXPECT_EQ(out.randomAfter, c.random + c.count);
    EXPECT_EQ(out.blockAfter, c.blockAfter);
    EXPECT_EQ(out.recordAfter, c.recordAfter);
    const size_t written = Written(c);
    ASSERT_EQ(out.bytes.size(), c.offset + written);
    EXPECT_EQ(out.bytes.find_first_not_of('\0'), c.offset);
    EXPECT_EQ(out.bytes.substr(c.offset), std::string(written, 'x'));
}

}  // namespace

TEST(FcbRecords, BothMachinesPlaceRandomRecordsAlike)
{
    for (const RecordCase& c : kCases) {
        platform::memory::MemoryMachine memory;
        memory.AddDrive('C');
        Check(c, WriteCase(memory.Services(), c, [&] { return memory.FileContents('C', "REC.BIN").value_or("none"); }));

        host_test::TempDir drive;
        host_test::QuietMachine host(drive.path);
        Check(c, WriteCase(host.os(), c, [&] { return host_test::ReadFile(drive / "REC.BIN"); }));
    }
}

// A sequential read steps through the records of one block into the next, and a file
// opened again starts at its first record, on both machines.
TEST(FcbRecords, SequentialReadsStepIntoTheNextBlockOnBothMachines)
{
    const std::string text(130 * 128, 'r');
    const auto readThrough = [](platform::Services os) {
        std::vector<uint8_t> area(128);
        os.files.SetTransferAddress(area);
        Fcb fcb = Block("TEXT.TXT");
        EXPECT_EQ(os.files.Open(fcb), FileResult::Done);
        EXPECT_EQ(fcb.RecordSize(), 128);
        for (int i = 0; i < 129; ++i)
            EXPECT_EQ(os.files.ReadSequential(fcb), RecordRead::Full);
        EXPECT_EQ(fcb.CurrentBlock(), 1);
        EXPECT_EQ(fcb.CurrentRecord(), 1);
        EXPECT_EQ(os.files.Close(fcb), FileResult::Done);
        EXPECT_EQ(os.files.Open(fcb), FileResult::Done);
        EXPECT_EQ(fcb.CurrentBlock(), 0);
        EXPECT_EQ(fcb.CurrentRecord(), 0);
        EXPECT_EQ(os.files.Close(fcb), FileResult::Done);
    };
    platform::memory::MemoryMachine memory;
    memory.AddFile('C', "TEXT.TXT", text);
    readThrough(memory.Services());

    host_test::TempDir drive;
    {
        std::ofstream(drive / "TEXT.TXT", std::ios::binary) << text;
    }
    host_test::QuietMachine host(drive.path);
    readThrough(host.os());
}
