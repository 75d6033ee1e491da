// The two events of the system on a host: Ctrl-C and the critical disk error. Until a
// program installs its handlers the default course applies: one line on standard error
// naming the event, everything flushed, the terminal restored, exit status 0. The host
// console, files and printer raise events here; host_machine.cpp makes it at start.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/host/drive_backend.h"
#include "platform/services.h"

namespace platform::host {

// What the default course flushes and restores before the process ends.
class EndOfRun {
public:
    virtual void FlushAndRestore() = 0;

protected:
    ~EndOfRun() = default;
};

class HostEvents final : public Events {
public:
    HostEvents(std::string_view programName, int errorFd) : programName(programName), errorFd(errorFd) {}
    void CatchDiskErrors() override { diskErrorsCaught = true; }
    void CatchCtrlC() override { ctrlCCaught = true; }
    bool CtrlCCaught() const { return ctrlCCaught; }
    void SetEndOfRun(EndOfRun* end) { endOfRun = end; }

    // Returns when the program catches disk errors; otherwise ends the program.
    void RaiseDiskError(char drive, DriveStatus status, std::string_view mapping, int error);
    // Returns when the program catches Ctrl-C; otherwise ends the program.
    void RaiseCtrlC();
    // A SIGTERM or SIGHUP that has arrived ends the program here.
    void ActOnEndRequest();
    // The same, and a held SIGINT is a Ctrl-C here: CtrlC when the program catches it.
    [[nodiscard]] Io ActOnSignals();
    // One line on standard error: "<program>: " and the parts.
    void Warn(std::initializer_list<std::string_view> parts);

private:
    [[noreturn]] void DefaultCourse();

    std::string_view programName;
    int errorFd;
    bool diskErrorsCaught = false;
    bool ctrlCCaught = false;
    EndOfRun* endOfRun = nullptr;
};

}  // namespace platform::host
