// The host console of host_console.h. Takes the standard descriptors and the events;
// the programs reach it through platform::Console.
#include "platform/host/console/host_console.h"

#include <poll.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kEscape = 0x1B;
constexpr std::string_view kTerminalClear = "\x1b[H\x1b[2J";

// Bytes a terminal is shown as glyphs: everything from 80h up, and the control
// bytes but those the console acts on (BEL, BS, TAB, LF, CR, ESC). NUL stays NUL.
bool ShownAsGlyph(uint8_t c)
{
    if (c >= 0x80)
        return true;
    if (c == 0x00 || c >= 0x20)
        return false;
    return c != 0x07 && c != 0x08 && c != 0x09 && c != 0x0A && c != 0x0D && c != kEscape;
}

}  // namespace

HostConsole::HostConsole(HostRun& run, const ConsoleSettings& settings, const CodePage& codePage)
    : run(run),
      inFd(settings.inFd),
      outFd(settings.outFd),
      use(settings.use),
      outIsTerminal(::isatty(settings.outFd) == 1),
      outputClosed(settings.outputClosed),
      keySource(::isatty(settings.inFd) == 1 ? CtrlCSource::Person : CtrlCSource::Script),
      glyphsOut(!settings.characterSet.empty() && outIsTerminal),
      decodeKeys(!settings.characterSet.empty() && ::isatty(settings.inFd) == 1)
{
    if (glyphsOut || decodeKeys)
        terminal.Open(codePage, settings.characterSet);
}

HostConsole::~HostConsole() { RestoreTerminal(); }

void HostConsole::Start()
{
    if (use != ConsoleUse::Keys || ::isatty(inFd) != 1 || ::tcgetattr(inFd, &saved) != 0)
        return;
    struct termios raw = saved;
    // Input only: output processing stays as it was, so the bytes written reach the
    // terminal as they always did.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | BRKINT | ISTRIP | INPCK);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    signals::RememberTerminal(inFd, saved, raw);
    if (::tcsetattr(inFd, TCSANOW, &raw) == 0)
        rawMode = true;
    else
        signals::ForgetTerminal();
}

void HostConsole::RestoreTerminal()
{
    if (!rawMode)
        return;
    // Forgotten first: a continue handled in between would take raw input again.
    signals::ForgetTerminal();
    ::tcsetattr(inFd, TCSANOW, &saved);
    rawMode = false;
}

void HostConsole::PutRaw(std::string_view bytes)
{
    for (char c : bytes) {
        if (outLength == output.size())
            Flush();
        output[outLength++] = static_cast<uint8_t>(c);
    }
}

void HostConsole::Put(uint8_t c)
{
    if (escapeHeld) {
        escapeHeld = false;
        if (c == 'E') {
            PutRaw(kTerminalClear);
            return;
        }
        PutRaw("\x1b");
    }
    if (c == kEscape && outIsTerminal) {
        escapeHeld = true;
        return;
    }
    if (glyphsOut && ShownAsGlyph(c)) {
        PutRaw(terminal.Shown(c));
        return;
    }
    if (outLength == output.size())
        Flush();
    output[outLength++] = c;
}

void HostConsole::Flush()
{
    if (escapeHeld) {
        escapeHeld = false;
        PutRaw("\x1b");
    }
    // The place is kept in outSent: a signal acted on while standard output is full
    // ends the run from inside the drain, and the end flushes again from where it was.
    if (outSent < outLength && !outputBroken && outputClosed)
        OutputFailed(EBADF);
    if (outSent < outLength && !outputBroken) {
        const DrainOutcome outcome = DrainBuffer(outFd, std::span<const uint8_t>(output.data(), outLength), outSent,
                                                 {.run = &run, .actBeforeWrite = true});
        if (outcome.end == DrainEnd::Failed)
            OutputFailed(outcome.error);
    }
    if (outLength > 0)
        atLineStart = output[outLength - 1] == '\n' ||
                      (outLength >= kTerminalClear.size() &&
                       std::memcmp(output.data() + outLength - kTerminalClear.size(), kTerminalClear.data(),
                                   kTerminalClear.size()) == 0);
    outLength = 0;
    outSent = 0;
}

// Standard output closed or full: the console shows nothing more, said once, and the
// program goes on to its end.
void HostConsole::OutputFailed(int error)
{
    outputBroken = true;
    run.NoteLostOutput();
    run.Warn({"standard output: cannot write: ", std::strerror(error), "; console output is lost"});
}

void HostConsole::FillInput(int timeoutMs)
{
    if (inputEnded || inPos < inLength)
        return;
    if (!AwaitDescriptor(inFd, POLLIN, timeoutMs).ready)
        return;
    const ssize_t n = ::read(inFd, input.data(), input.size());
    if (n > 0) {
        inPos = 0;
        inLength = static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
        inputEnded = true;  // the end of a key file, a closed pipe, a hung-up terminal
    }
}

bool HostConsole::CtrlCPending()
{
    if (use != ConsoleUse::Keys)
        return false;
    FillInput(0);
    if (inPos < inLength && input[inPos] == kCtrlC) {
        ++inPos;
        return true;
    }
    return false;
}

Io HostConsole::BeforeWrite()
{
    if (run.ActOnSignals() == Io::CtrlC)
        return Io::CtrlC;
    if (CtrlCPending()) {
        run.RaiseCtrlC(keySource);
        return Io::CtrlC;
    }
    return Io::Done;
}

Io HostConsole::DisplayChar(uint8_t c)
{
    if (BeforeWrite() == Io::CtrlC)
        return Io::CtrlC;
    Put(c);
    return Io::Done;
}

Io HostConsole::DisplayString(std::string_view textEndingInDollar)
{
    for (char c : textEndingInDollar) {
        if (c == '$')
            break;
        if (DisplayChar(static_cast<uint8_t>(c)) == Io::CtrlC)
            return Io::CtrlC;
    }
    return Io::Done;
}

KeyRead HostConsole::ReadKeyNoEcho()
{
    Flush();
    for (;;) {
        if (run.ActOnSignals() == Io::CtrlC)
            return {Io::CtrlC, 0};
        if (inPos < inLength) {
            const uint8_t key = input[inPos++];
            if (key != kCtrlC) {
                const int typedKey = decodeKeys ? terminal.Typed(key) : key;
                if (typedKey < 0)
                    continue;
                ++keysRead;
                return {Io::Done, static_cast<uint8_t>(typedKey)};
            }
            run.RaiseCtrlC(keySource);
            return {Io::CtrlC, 0};
        }
        if (inputEnded) {
            // A scripted session always comes to an end: no more keys reads as Ctrl-C.
            run.RaiseCtrlC(CtrlCSource::Script);
            return {Io::CtrlC, 0};
        }
        FillInput(-1);
    }
}

}  // namespace platform::host
