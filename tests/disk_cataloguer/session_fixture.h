// A whole cataloguer run on the in-memory machine for the session and capture tests, with
// the console texts written out as the screen shows them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk_cataloguer/catalog_session.h"
#include "platform/memory/memory_machine.h"

namespace disk_cataloguer::testing_support {

inline const std::string kClear = "\x1B" "E";
inline const std::string kVersion = "\r\nARKIV Version 1.25\r\n";
inline const std::string kDrivePrompt =
    "\r\n\nUse Cntrl-C to begin next program phase.\r\nEnter drive to catalog <default drive>   >";
inline const std::string kPreparing = "\r\n\nPreparing file.\r\n\n";
inline const std::string kAnother = "\r\nAnother catalog session?  (R,Y,N,A,S,K,D)  <N>   >";
inline const std::string kRelist = "R\r\n\nRelist or add to same listing with another switch (A,S,K,D)  <N>   >";
inline const std::string kDiskError = "\r\n\n\aDisk error.\r\n";
inline const std::string kBufferFull = "\r\n\nInternal buffer is full.  This disk will be ignored.\r\n";
inline const std::string kUnableToOpen = "\a\r\nUnable to open file.\r\n";
inline const std::string kWriteError = "\a\r\nFile write error.\r\n";

inline std::string ListingPrompt(char drive, const char* number)
{
    return std::string("\r\nUse Cntrl-C to quit.\r\nPlace a disk in drive ") + drive + ": for ARKIV" + number +
           ".DAT creation and\r\npress any other key when ready.....";
}

struct SessionRun {
    platform::memory::MemoryMachine machine;
    std::unique_ptr<CatalogSession> session = std::make_unique<CatalogSession>();
    std::vector<SessionState> states;  // every state entered, in order

    // Runs the whole session; `beforeStep` may arm faults as a state is about to run.
    void Run(const std::function<void(SessionState)>& beforeStep = {})
    {
        platform::Services os = machine.Services();
        for (auto state = SessionState::CommandLine; state != SessionState::Ended;) {
            ASSERT_LT(states.size(), 100000u) << "the session does not end";
            states.push_back(state);
            if (beforeStep)
                beforeStep(state);
            state = Step(*session, os, state);
        }
    }
    // Arms a Ctrl-C before the nth character the given state prints (once).
    void Run(SessionState at, int nthChar)
    {
        bool armed = false;
        Run([&](SessionState state) {
            if (state == at && !armed) {
                armed = true;
                machine.faults.ctrlCBeforeConsoleChar = machine.ConsoleChars() + nthChar;
            }
        });
    }
    std::string File(const char* name, char drive = 'C') const
    {
        return machine.FileContents(drive, name).value_or("<no file>");
    }
};

}  // namespace disk_cataloguer::testing_support
