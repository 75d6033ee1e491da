// The console on a host: standard output (buffered, ESC E turned into the terminal's
// clear sequence when it is a terminal) and standard input as keys (raw and unechoed
// for the run when it is a terminal and the program reads keys). Notices Ctrl-C as the
// byte 03h, a held SIGINT, or the end of input at a key wait. host_machine.cpp makes it.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>

#include "platform/host/names/code_page.h"
#include "platform/host/run/host_run.h"
#include "platform/services.h"

namespace platform::host {

enum class ConsoleUse : uint8_t { OutputOnly, Keys };

// What the console is built with.
struct ConsoleSettings {
    int inFd = 0;
    int outFd = 1;
    ConsoleUse use = ConsoleUse::OutputOnly;
    // The locale's character set ("UTF-8", "ISO-8859-1", ...), as EnvironmentCharacterSet
    // names it: see the code page below. Empty: the console's bytes pass as they are.
    std::string_view characterSet;
    // Standard output was closed when the program started (a stand-in holds its number):
    // every console byte is lost output.
    bool outputClosed = false;
};

class HostConsole final : public Console {
public:
    // The code page and the locale's character set: console bytes from 80h up, and the
    // control bytes the console does not act on, go to a terminal on standard output as
    // their glyphs in that set ('?' for a glyph the set lacks), and characters typed on a
    // terminal on standard input arrive as their byte in the code page. Pipes and files
    // get the bytes unchanged; so does everything when the character set is empty.
    HostConsole(HostRun& run, const ConsoleSettings& settings, const CodePage& codePage);
    ~HostConsole() override;
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

    Io DisplayString(std::string_view textEndingInDollar) override;
    Io DisplayChar(uint8_t c) override;
    KeyRead ReadKeyNoEcho() override;

    // Switches a terminal on standard input to raw input for a program that reads keys.
    void Start();
    // Writes the pending bytes out; a write that fails is named once on standard error
    // and the console shows nothing more.
    void Flush();
    void RestoreTerminal();
    // Whether the last byte written ended a line (or cleared the screen), or nothing was
    // written yet.
    bool AtLineStart() const { return atLineStart; }
    // Keys handed to the program so far: a disk changer counts them.
    const uint64_t* KeysRead() const { return &keysRead; }

private:
    Io BeforeWrite();
    bool CtrlCPending();
    // Reads what standard input has; waits up to timeoutMs (-1: until something comes).
    void FillInput(int timeoutMs);
    void Put(uint8_t c);
    void PutRaw(std::string_view bytes);
    void OutputFailed(int error);

    HostRun& run;
    int inFd;
    int outFd;
    ConsoleUse use;
    bool outIsTerminal = false;
    bool rawMode = false;
    bool escapeHeld = false;  // an ESC written, waiting to see whether E follows
    bool inputEnded = false;
    bool outputBroken = false;
    bool outputClosed = false;
    CtrlCSource keySource = CtrlCSource::Script;  // a 03h typed: a person at a terminal, or a script
    bool atLineStart = true;
    bool glyphsOut = false;   // standard output is a terminal of a known character set
    bool decodeKeys = false;  // standard input is one
    TerminalCharset terminal;
    struct termios saved {};
    uint64_t keysRead = 0;
    size_t inPos = 0;
    size_t inLength = 0;
    size_t outLength = 0;
    size_t outSent = 0;  // bytes of output already written by a flush under way
    std::array<uint8_t, 4096> input{};
    std::array<uint8_t, 8192> output{};
};

}  // namespace platform::host
