// Fuzzes ARKIV's whole session: an arbitrary command tail and key sequence over drives of
// arbitrary raw directory entries (any name bytes, attribute, date, time and size), with
// a disk error, a Ctrl-C and a full disk planned at arbitrary moments. Every run must end,
// the catalogue never holds more than 1,981 records, and no listing holds a record that
// a finished capture did not take, or more copies of one than were taken.
#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk_cataloguer/catalog_record.h"
#include "disk_cataloguer/catalog_session.h"
#include "disk_cataloguer/listing_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/memory/memory_machine.h"
#include "tests/support/watched_files.h"

namespace {

using disk_cataloguer::SessionState;

using testing_support::EntryLineOf;
using testing_support::WatchedFiles;

void AddDrives(platform::memory::MemoryMachine& machine, fuzzing::Input& input)
{
    const uint8_t flags = input.Byte();
    for (char letter : {'A', 'B', 'C', 'D'})
        machine.AddDrive(letter);
    machine.AddDrive('D').ready = (flags & 1) == 0;
    machine.AddDrive('C').writeProtected = (flags & 2) != 0;
    machine.SetCurrentDrive(static_cast<char>('A' + (flags >> 2 & 0x1F) % 5));  // E: has no drive
    // Many entries at once, to reach the catalogue's limit with a short input; only now
    // and then, since a full catalogue makes a run slow.
    const uint16_t bulk = input.Word() % ((flags & 0x80) != 0 ? 2100 : 40);
    platform::DirEntry entry;
    for (uint16_t i = 0; i < bulk; ++i) {
        entry.bytes.fill(0x20);
        entry.bytes[0] = static_cast<uint8_t>('A' + i % 26);
        entry.bytes[1] = static_cast<uint8_t>('A' + i / 26 % 26);
        entry.bytes[2] = static_cast<uint8_t>('A' + i / 676);
        entry.SetAttribute(0);
        entry.SetDate(static_cast<uint16_t>(i * 37));
        entry.SetTime(static_cast<uint16_t>(i * 101));
        entry.SetSize(i * 999u);
        machine.AddRawEntry('B', entry);
    }
    while (input.Left() >= 33) {
        const char letter = static_cast<char>('A' + input.Byte() % 4);
        const std::string raw = input.Bytes(32);
        std::copy(raw.begin(), raw.end(), entry.bytes.begin());
        machine.AddRawEntry(letter, entry);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::Input input{data, size};
    platform::memory::MemoryMachine machine;
    machine.SetCommandTail(input.Bytes(input.Byte() % 16));
    machine.SetKeys(input.Bytes(input.Byte() % 48));
    machine.faults.diskErrorAtOperation = input.Byte();
    machine.faults.ctrlCBeforeConsoleChar = input.Word();
    const uint16_t writeFail = input.Word();
    machine.faults.writeFailAfterBytes = writeFail == 0xFFFF ? -1 : writeFail;
    AddDrives(machine, input);

    platform::Services inner = machine.Services();
    WatchedFiles files(inner.files);
    platform::Services os{files, inner.console, inner.printer, inner.drives, inner.events, inner.commandTail};
    auto session = std::make_unique<disk_cataloguer::CatalogSession>();
    std::multiset<std::string> captured;
    int steps = 0;
    for (auto state = SessionState::CommandLine; state != SessionState::Ended;) {
        fuzzing::Check(++steps < 100000, "the session ends");
        const auto disk = session->diskNumber;
        (void)files.TakeFound();
        const SessionState next = disk_cataloguer::Step(*session, os, state);
        const auto found = files.TakeFound();
        if (state == SessionState::Capture && next == SessionState::DiskCycle) {
            for (const auto& f : found)
                captured.insert(EntryLineOf(f, disk, session->systemFlag));
        }
        // The record that fills the buffer is counted for the one step into BufferFull,
        // whose rollback drops it before anything can see it.
        const bool filling = state == SessionState::Capture && next == SessionState::BufferFull;
        fuzzing::Check(session->recordCount <= disk_cataloguer::kMaxRecords + (filling ? 1 : 0),
                       "at most 1,981 records");
        state = next;
    }

    for (int n = 0; n < 100; ++n) {
        const std::string name = std::string("ARKIV") + static_cast<char>('0' + n / 10) +
                                 static_cast<char>('0' + n % 10) + ".DAT";
        const auto listing = machine.FileContents(static_cast<char>('A' + session->startDrive), name);
        if (!listing)
            continue;
        std::multiset<std::string> listed;
        for (size_t at = 86; at + 50 <= listing->size(); at += 50) {
            const std::string line = listing->substr(at, 50);
            if (line[48] != '\r' || line[49] != '\n')
                break;
            listed.insert(line);
            fuzzing::Check(listed.count(line) <= captured.count(line), "every listed record was captured");
        }
    }
    return 0;
}
