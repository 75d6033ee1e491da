// The run on a host, from its start to its end, in one owner: the intake of the held
// signals (host_signals.h), the two events of the system (Ctrl-C and the critical disk
// error: until a program catches them, one line on standard error names the event,
// everything is flushed, the terminal restored and the process ends: by SIGINT itself
// for a Ctrl-C a person sent (a SIGINT, or 03h typed at a terminal), with 130 for the
// byte 03h of a key file or pipe or the end of the keys, 1 for a disk error, by the
// signal itself for SIGTERM and SIGHUP), the run's state and exit status, lost output, the one writer of lines on
// standard error, the one wait on a descriptor that gives way to signals and the one
// drain of a buffer to a descriptor. The console, the files, the printer and the drives
// call it; host_machine.cpp makes it at start.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/run/host_signals.h"
#include "platform/services.h"

namespace platform::host {

// A part of a line on standard error. A shortenable part (a path, a setting's value) is
// cut in its middle, with "...", when the whole line would not fit; the others never are.
struct LinePart {
    LinePart(std::string_view text) : text(text) {}
    LinePart(const char* text) : text(text) {}
    LinePart(const std::string& text) : text(text) {}
    LinePart(std::string_view text, bool shortenable) : text(text), shortenable(shortenable) {}
    std::string_view text;
    bool shortenable = false;
};
inline LinePart Shortenable(std::string_view text) { return {text, true}; }

// The most bytes of one line on standard error, its newline included.
inline constexpr size_t kMaxErrorLine = 1024;

// Lays out "<program>: " and the parts as one line ending in a newline (after a newline
// of its own when `newlineFirst`) into `line`, shortening the shortenable parts in their
// middle as far as needed; returns its length.
size_t ComposeErrorLine(std::span<char, kMaxErrorLine> line, std::string_view program,
                        std::initializer_list<LinePart> parts, bool newlineFirst = false);
// Composes the line and writes it to `fd` in one write; false when it cannot be written.
bool WriteErrorLine(int fd, std::string_view program, std::initializer_list<LinePart> parts,
                    bool newlineFirst = false);

// The name of the setting that maps drive `letter` ('A' to 'P'): "ZDOS_A" to "ZDOS_P",
// followed by the NUL that getenv needs.
constexpr std::array<char, 7> DriveSettingName(char letter) { return {'Z', 'D', 'O', 'S', '_', letter, '\0'}; }
// A line about drive `letter`'s mapping: ComposeErrorLine's line whose parts begin with
// `ZDOS_x="<mapping>": ` (the mapping shortenable) and go on with `rest`.
size_t ComposeMappingLine(std::span<char, kMaxErrorLine> line, std::string_view program, char letter,
                          std::string_view mapping, std::initializer_list<LinePart> rest, bool newlineFirst = false);
// Composes that line and writes it to `fd` as WriteErrorLine does.
bool WriteMappingLine(int fd, std::string_view program, char letter, std::string_view mapping,
                      std::initializer_list<LinePart> rest, bool newlineFirst = false);

// What one wait saw.
struct WaitResult {
    bool ready = false;     // the descriptor waited for is ready (or has an error or hang-up)
    bool alsoReady = false; // the second descriptor watched (a command's pidfd) is readable
    bool signalled = false; // a signal arrived during the wait
};
// Waits up to timeoutMs (-1: without limit, 0: a look) for `fd` to be ready for
// `events` (POLLIN, POLLOUT), or `also` to be readable; a signal ends the wait at once
// (through the signals' wake pipe). A negative `fd` or `also` is not watched.
WaitResult AwaitDescriptor(int fd, short events, int timeoutMs, int also = -1);

class HostRun;

// How a drain ended.
enum class DrainEnd : uint8_t {
    Done,       // every byte written
    CutShort,   // the run is being ended by a signal: what could go at once went
    PeerEnded,  // the watched process ended while the descriptor was full
    Failed,     // a write failed: `error`
};
struct DrainOutcome {
    DrainEnd end = DrainEnd::Done;
    int error = 0;
};
// The rules of one drain. Without a run the bytes are written through, again after an
// interrupted write, and nothing else is looked at (a file the host itself writes, a
// line on standard error); a descriptor that is full and does not block fails then.
struct DrainRules {
    HostRun* run = nullptr;
    // Signals already held are acted on before each write (a write that would block on a
    // full pipe or a stopped terminal is then never entered with one waiting).
    bool actBeforeWrite = false;
    // A process whose end the drain watches while the descriptor is full (a pidfd).
    int watch = -1;
};
// Writes bytes[sent...] to `fd`, keeping the place in `sent`: a signal acted on while
// the descriptor is full may end the run from inside the drain, and the end drains again
// from where it was. A full descriptor that does not block is waited for; while the run
// is being cut short, only what the descriptor takes at once is written.
DrainOutcome DrainBuffer(int fd, std::span<const uint8_t> bytes, size_t& sent, const DrainRules& rules);
inline DrainOutcome DrainBuffer(int fd, std::string_view text)
{
    size_t sent = 0;
    return DrainBuffer(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, sent, {});
}

// What the run reaches of the rest of the machine: the console's pending bytes (written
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

// The machine's printer as the end of the run reaches it. A machine built without a
// printer (ARKIV's) has none of these.
class RunPrinter : public Printer {
public:
    // Delivers every byte, closes the destination and waits for a printer command; at an
    // end cut short by a signal, delivers what can go at once and waits for nothing.
    virtual void Finish() = 0;
    // The printer's file, or empty when the printer is a command.
    virtual std::string FilePath() const = 0;
    // Whether any byte was printed (the destination was opened, or tried).
    virtual bool Used() const = 0;
};

// What a critical disk error was.
enum class DiskErrorKind : uint8_t { NotReady, WriteProtected };

// Where a Ctrl-C came from: a SIGINT (kill -INT, the Ctrl-C key of a terminal in its
// usual mode) or the byte 03h typed at a terminal in raw mode, both a person's Ctrl-C
// that ends the run by SIGINT; or the byte 03h of a key file or pipe, or the end of the
// keys, with no signal sent and no person behind it: exit status 130.
enum class CtrlCSource : uint8_t { Person, Script };

class HostRun final : public Events {
public:
    HostRun(std::string_view programName, int errorFd) : programName(programName), errorFd(errorFd) {}
    void CatchDiskErrors() override { diskErrorsCaught = true; }
    void CatchCtrlC() override { ctrlCCaught = true; }
    // Kept for the end of the run, which combines it with the host's own endings.
    void Terminate(ExitStatus status) override { programStatus = status; }
    bool CtrlCCaught() const { return ctrlCCaught; }
    void SetEndOfRun(EndOfRun* end) { endOfRun = end; }
    std::string_view ProgramName() const { return programName; }

    // Returns when the program catches disk errors; otherwise ends the program.
    void RaiseDiskError(char drive, DiskErrorKind kind, std::string_view mapping, int error);
    // Returns when the program catches Ctrl-C; otherwise ends the program.
    void RaiseCtrlC(CtrlCSource source);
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
    // As ActOnHeldSignals, only when a signal is waiting: two plain reads, cheap enough
    // for every printer byte.
    void ActOnWaitingSignals()
    {
        if (signals::SignalWaiting())
            ActOnHeldSignals();
    }
    // At the top of each disk and file operation: the console's bytes written out (the
    // program may now wait for the disk), then the held signals as above.
    void BeforeFileOperation();
    // One line on standard error: "<program>: " and the parts, after the console's
    // pending bytes and on a line of its own.
    void Warn(std::initializer_list<LinePart> parts);
    // The same for a line about drive `letter`'s mapping, as ComposeMappingLine lays it out.
    void WarnAboutMapping(char letter, std::string_view mapping, std::initializer_list<LinePart> rest);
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
    // The exit status of a run that came to its end: the program's own status (0, 1 or
    // 2), raised to 1 when the host lost output; a run that a signal ended while it
    // finished ends here by that signal.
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
    ExitStatus programStatus = ExitStatus::Done;
    RunState state = RunState::Running;
    int endStatus = 0;  // set by the event that ends the run: 130 Ctrl-C, 1 disk error
    int endSignal = 0;  // SIGTERM or SIGHUP that ends the run
    int signalsTaken = 0;      // signals received when the program last took its Ctrl-C
    int signalsAtAbandon = 0;  // the signals up to the one that ends the run
    bool ctrlCBySignal = false;  // the Ctrl-C that ends the run came as a SIGINT: the run ends by it
    EndOfRun* endOfRun = nullptr;
};

}  // namespace platform::host
