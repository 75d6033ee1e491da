// The two events of the system on a host: Ctrl-C and the critical disk error. Until a
// program installs its handlers the default course applies: one line on standard error
// naming the event, everything flushed, the terminal restored, and the process ends
// (exit status 130 for Ctrl-C, 1 for a disk error, the signal itself for SIGTERM and
// SIGHUP). It also keeps what decides the exit status of a run that comes to its end:
// whether the host lost output. The host console, files and printer raise events here;
// host_machine.cpp makes it at start.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/host/drives/drive_backend.h"
#include "platform/services.h"

namespace platform::host {

// Writes all of `text` to `fd`, again after an interrupted write; false when it cannot.
bool WriteAll(int fd, std::string_view text);

// What the events reach of the rest of the machine: the console's pending bytes (written
// out before any wait and before a line on standard error), and everything flushed and
// restored when the run ends.
class EndOfRun {
public:
    virtual void FlushAndRestore() = 0;
    virtual void FlushConsole() = 0;
    // Whether a line on standard error would land behind console text on the same line
    // (standard output and standard error are one terminal or file).
    virtual bool ConsoleMidLine() = 0;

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
    // At each disk and file operation and wherever the host waits (for the printer, for
    // room on standard output): a SIGTERM or SIGHUP ends the program, and so does a held
    // SIGINT when the program does not catch Ctrl-C. One that catches it finds the SIGINT
    // still held at its next console operation. While the run is ending, a signal cuts
    // the remaining waits short instead.
    void ActOnHeldSignals();
    // At the top of each disk and file operation: the console's bytes written out (the
    // program may now wait for the disk), then the held signals as above.
    void BeforeFileOperation();
    // One line on standard error: "<program>: " and the parts, after the console's
    // pending bytes and on a line of its own.
    void Warn(std::initializer_list<std::string_view> parts);
    void FlushConsole();

    // The host lost output (named on standard error) while the program goes on.
    void NoteLostOutput() { outputLost = true; }
    bool OutputLost() const { return outputLost; }
    // The program has returned: what follows is the end of the run.
    void BeginEnd();
    // Once the run ends: a signal held now is noted as how it ended (its status and its
    // line), without starting a second course.
    void TakeSignalsWhileEnding();
    // The run is being ended by Ctrl-C or a signal: the host waits for nothing more,
    // delivers what it can at once and names the rest.
    bool Abandoning() const { return state == RunState::Abandoning; }
    // Whether a SIGINT, SIGTERM or SIGHUP has come since the one the run is being ended
    // by (for a printer that still finishes its document after the first).
    bool FurtherSignal() const;
    // The exit status of a run that came to its end: 0, or 1 when output was lost; a run
    // that a signal ended while it finished ends here by that signal.
    int FinishedStatus();

private:
    enum class RunState : uint8_t { Running, Ending, Abandoning };
    [[noreturn]] void DefaultCourse();
    void SignalWhileEnding();
    void Abandon();

    std::string_view programName;
    int errorFd;
    bool diskErrorsCaught = false;
    bool ctrlCCaught = false;
    bool outputLost = false;
    RunState state = RunState::Running;
    int endStatus = 0;  // set by the event that ends the run: 130 Ctrl-C, 1 disk error
    int endSignal = 0;  // SIGTERM or SIGHUP that ends the run
    int signalsTaken = 0;      // signals received when the program last took its Ctrl-C
    int signalsAtAbandon = 0;  // the signals up to the one that ends the run
    EndOfRun* endOfRun = nullptr;
};

}  // namespace platform::host
