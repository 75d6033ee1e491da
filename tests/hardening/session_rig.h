// A cataloguer run on the in-memory machine that watches what the program does: every
// state it enters, every entry that an ordinary search handed to a capture that ended
// well, and every listing file it created and has not closed. Shared by the hardening
// tests that inject one fault at a time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk_cataloguer/catalog_session.h"
#include "disk_cataloguer/listing_file.h"
#include "platform/memory/memory_machine.h"
#include "tests/support/watched_files.h"

namespace hardening {

using testing_support::EntryLineOf;
using testing_support::WatchedFiles;

struct StepRecord {
    disk_cataloguer::SessionState state;
    disk_cataloguer::SessionState next;
    std::optional<disk_cataloguer::SessionState> targetAfter;
    size_t screenBefore = 0;
    int charsBefore = 0;
    int charsAfter = 0;
    int diskOpsBefore = 0;
    int diskOpsAfter = 0;
    uint16_t recordsAfter = 0;
    uint16_t diskStartAfter = 0;
    std::array<char, 2> fileNumberAfter{};
};

struct WatchedSession {
    platform::memory::MemoryMachine machine;
    std::unique_ptr<disk_cataloguer::CatalogSession> session = std::make_unique<disk_cataloguer::CatalogSession>();
    std::vector<StepRecord> steps;
    // Entry lines a capture that ended well put into the catalogue, with their disk number.
    std::multiset<std::string> captured;
    std::unique_ptr<WatchedFiles> files;

    void Run(int stepLimit = 100000)
    {
        using disk_cataloguer::SessionState;
        platform::Services inner = machine.Services();
        files = std::make_unique<WatchedFiles>(inner.files);
        platform::Services os{*files, inner.console, inner.printer, inner.drives, inner.events, inner.commandTail};
        for (auto state = SessionState::CommandLine; state != SessionState::Ended;) {
            ASSERT_LT(static_cast<int>(steps.size()), stepLimit) << "the session does not end";
            StepRecord r{state, state, {}, machine.Screen().size(), machine.ConsoleChars(), 0, machine.DiskOperations(), 0, 0, 0, {}};
            const auto disk = session->diskNumber;
            (void)files->TakeFound();
            const SessionState next = disk_cataloguer::Step(*session, os, state);
            const auto found = files->TakeFound();
            if (state == SessionState::Capture && next == SessionState::DiskCycle) {
                for (const auto& f : found)
                    captured.insert(EntryLineOf(f, disk, session->systemFlag));
            }
            ASSERT_LE(session->recordCount, disk_cataloguer::kMaxRecords);
            r.next = next;
            r.targetAfter = session->ctrlCTarget;
            r.charsAfter = machine.ConsoleChars();
            r.diskOpsAfter = machine.DiskOperations();
            r.recordsAfter = session->recordCount;
            r.diskStartAfter = session->diskStartCount;
            r.fileNumberAfter = session->fileNumber;
            steps.push_back(r);
            state = next;
        }
    }

    // The listing files on the start drive C:, by their two digits.
    std::map<std::string, std::string> Listings() const
    {
        std::map<std::string, std::string> listings;
        for (int n = 0; n < 100; ++n) {
            const std::string digits = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
            if (auto contents = machine.FileContents('C', "ARKIV" + digits + ".DAT"))
                listings[digits] = *contents;
        }
        return listings;
    }
};

inline constexpr size_t kListingHeaderBytes = 2 + 20 + 8 + 54 + 2;

// The entry lines of a listing, as far as the file holds whole ones.
inline std::vector<std::string> EntryLines(const std::string& listing)
{
    std::vector<std::string> lines;
    for (size_t at = kListingHeaderBytes; at + 50 <= listing.size(); at += 50) {
        if (listing[at + 48] != '\r' || listing[at + 49] != '\n')
            break;
        lines.push_back(listing.substr(at, 50));
    }
    return lines;
}

}  // namespace hardening
