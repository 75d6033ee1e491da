// Fuzzes ARKIV's whole session: an arbitrary command tail and key sequence over drives of
// arbitrary raw directory entries (any name bytes, attribute, date, time and size), with
// a disk error, a Ctrl-C and a full disk planned at arbitrary moments. Every run must end,
// the catalogue never holds more than 1,981 records, and no listing holds a record that
// a finished capture did not take, or more copies of one than were taken.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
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

using testing_support::WatchedFiles;

void AddDrives(platform::memory::MemoryMachine& machine, fuzzing::Input& input)
{
    const uint8_t flags = input.Byte();
    for (char letter : {'A', 'B', 'C', 'D'})
        machine.AddDrive(letter);
    machine.AddDrive('D').ready = (flags & 1) == 0;
    machine.AddDrive('C').writeProtected = (flags & 2) != 0;
    machine.SetCurrentDrive(static_cast<char>('A' + (flags >> 2 & 0x1F) % 5));  // E: has no drive
    // Many entries at once, to reach the catalogue's limit (1,981 records) with a short
    // input: just below it, at it or past it. Only now and then (one input in 32), since
    // a full catalogue makes a run some 30 times slower than an ordinary one.
    const uint16_t count = input.Word();
    const uint16_t bulk = (flags & 0x80) != 0 && count >= 0xF000 ? 1950 + count % 100 : count % 40;
    platform::DirEntry entry;
    for (uint16_t i = 0; i < bulk; ++i) {
        entry.bytes.fill(0x20);
        // In name order, so that the sort of a full catalogue, which costs most of a run
        // when the records come out of order, finds them in place; the fuzzed entries
        // below give the sort its disorder.
        entry.bytes[0] = static_cast<uint8_t>('A' + i / 676);
        entry.bytes[1] = static_cast<uint8_t>('A' + i / 26 % 26);
        entry.bytes[2] = static_cast<uint8_t>('A' + i % 26);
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

// An entry line held as words, with a hash of it in front, so that sorting compares one
// word and compares lines only where the words are equal (all but always the same line).
// Compared word by word rather than by memcmp, which the fuzzer traces on every call.
struct Line {
    static constexpr size_t kWords = (disk_cataloguer::kEntryLineLength + 7) / 8;
    uint64_t hash = 0;
    std::array<uint64_t, kWords> words{};

    void Take(const uint8_t* bytes)
    {
        std::memcpy(words.data(), bytes, disk_cataloguer::kEntryLineLength);
        hash = 14695981039346656037u;
        for (uint64_t w : words)
            hash = (hash ^ w) * 1099511628211u;
    }
    bool operator<(const Line& other) const
    {
        if (hash != other.hash)
            return hash < other.hash;
        for (size_t i = 0; i < kWords; ++i) {
            if (words[i] != other.words[i])
                return words[i] < other.words[i];
        }
        return false;
    }
};

Line LineOf(const std::array<uint8_t, 33>& found, std::array<char, 3> disk, uint8_t flag)
{
    std::array<uint8_t, disk_cataloguer::kRecordLength> record{};
    disk_cataloguer::BuildCatalogRecord(found, disk, flag, record);
    std::array<uint8_t, disk_cataloguer::kEntryLineLength> bytes{};
    disk_cataloguer::BuildEntryLine(record, bytes);
    Line line;
    line.Take(bytes.data());
    return line;
}

// ARKIVnn.DAT, as a listing file is named.
bool IsListingName(const platform::DirName& name)
{
    constexpr std::string_view kPattern = "ARKIV## DAT";
    for (size_t i = 0; i < kPattern.size(); ++i) {
        const bool holds = kPattern[i] == '#' ? name[i] >= '0' && name[i] <= '9' : name[i] == kPattern[i];
        if (!holds)
            return false;
    }
    return true;
}

// One run's storage, kept from run to run so that a run allocates only where it grows.
struct RunState {
    std::vector<Line> captured;
    std::vector<Line> listed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RunState run;
    // Made anew in the same place each run: no allocation of its 64 KiB catalogue.
    static std::optional<disk_cataloguer::CatalogSession> freshSession;
    disk_cataloguer::CatalogSession* const session = &freshSession.emplace();
    run.captured.clear();
    fuzzing::Input input{data, size};
    // One machine for every run: reset at the end of the run before (see below).
    static platform::memory::MemoryMachine machine;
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
    int steps = 0;
    for (auto state = SessionState::CommandLine; state != SessionState::Ended;) {
        fuzzing::Check(++steps < 100000, "the session ends");
        const auto disk = session->diskNumber;
        (void)files.TakeFound();
        const SessionState next = disk_cataloguer::Step(*session, os, state);
        const auto found = files.TakeFound();
        if (state == SessionState::Capture && next == SessionState::DiskCycle) {
            for (const auto& f : found)
                run.captured.push_back(LineOf(f, disk, session->systemFlag));
        }
        // The record that fills the buffer is counted for the one step into BufferFull,
        // whose rollback drops it before anything can see it.
        const bool filling = state == SessionState::Capture && next == SessionState::BufferFull;
        fuzzing::Check(session->recordCount <= disk_cataloguer::kMaxRecords + (filling ? 1 : 0),
                       "at most 1,981 records");
        state = next;
    }

    // Every listing file on the start drive: each of its lines a captured record, no line
    // more often than it was captured (both sides sorted, so a multiset inclusion).
    std::sort(run.captured.begin(), run.captured.end());
    const platform::memory::MemoryDrive* start = machine.FindDrive(static_cast<char>('A' + session->startDrive));
    for (const auto& file : start != nullptr ? start->entries : std::vector<platform::memory::MemoryFile>{}) {
        if (file.entry.bytes[0] == 0x00)
            break;
        if (!IsListingName(file.entry.Name()))
            continue;
        run.listed.clear();
        const std::string& listing = file.contents;
        for (size_t at = 86; at + 50 <= listing.size(); at += 50) {
            if (listing[at + 48] != '\r' || listing[at + 49] != '\n')
                break;
            Line line;
            line.Take(reinterpret_cast<const uint8_t*>(listing.data()) + at);
            run.listed.push_back(line);
        }
        std::sort(run.listed.begin(), run.listed.end());
        fuzzing::Check(std::includes(run.captured.begin(), run.captured.end(), run.listed.begin(), run.listed.end()),
                       "every listed record was captured");
    }
    // The machine is reset for the next run now, so the run's files go with this run: a
    // run that frees all it took spares the fuzzer its leak check, a second run of the
    // input.
    machine.Reset();
    return 0;
}
