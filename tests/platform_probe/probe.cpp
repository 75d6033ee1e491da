// A tiny program on the host platform for the platform's own tests: it shows what a
// program sees of the command tail, the keys, the console and the printer. The first
// argument picks the job; host_*_test.cpp start it with arguments, input and settings.
#include <signal.h>

#include <array>
#include <string_view>

#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"
#include "platform/host/printer/progress_line.h"

namespace {

using platform::Services;

platform::Io Show(Services& os, std::string_view text)
{
    for (char c : text) {
        if (os.console.DisplayChar(static_cast<uint8_t>(c)) == platform::Io::CtrlC)
            return platform::Io::CtrlC;
    }
    return platform::Io::Done;
}

std::string_view Job(const platform::CommandTail& tail)
{
    std::string_view text(reinterpret_cast<const char*>(tail.text.data()), tail.length);
    return text.substr(0, text.find(' '));
}

// "tail ...": the length byte as two hex digits, then the text with its CR.
void ShowTail(Services& os)
{
    constexpr std::string_view kHex = "0123456789ABCDEF";
    const auto& tail = os.commandTail;
    (void)os.console.DisplayChar(static_cast<uint8_t>(kHex[tail.length >> 4]));
    (void)os.console.DisplayChar(static_cast<uint8_t>(kHex[tail.length & 0xF]));
    for (size_t i = 0; i <= tail.length && i < tail.text.size(); ++i)
        (void)os.console.DisplayChar(tail.text[i]);
}

// "keys" (Ctrl-C caught) and "keys-default" (not caught): each key shown as K and the
// key, until Ctrl-C, which shows "^C".
void ShowKeys(Services& os, bool catchCtrlC)
{
    if (catchCtrlC)
        os.events.CatchCtrlC();
    if (Show(os, "ready\r\n") == platform::Io::CtrlC)
        return;
    for (;;) {
        const platform::KeyRead key = os.console.ReadKeyNoEcho();
        const char shown[] = {'K', static_cast<char>(key.key)};
        if (key.io == platform::Io::CtrlC || Show(os, std::string_view(shown, 2)) == platform::Io::CtrlC) {
            (void)Show(os, "^C\r\n");
            return;
        }
    }
}

// "keys-print": two pages on the printer, then "ready" and a wait for a key.
void PrintThenWait(Services& os)
{
    for (char c : std::string_view("first page\r\n\fsecond page\r\n"))
        os.printer.WriteChar(static_cast<uint8_t>(c));
    if (Show(os, "ready\r\n") == platform::Io::Done)
        (void)os.console.ReadKeyNoEcho();
}

// "print-then-sigint", "print-then-sigterm": two pages on the printer, then the signal
// comes as the program returns, after its last operation, while the run ends.
void PrintThenSignal(Services& os, int signal)
{
    for (char c : std::string_view("first page\r\n\fsecond page\r\n"))
        os.printer.WriteChar(static_cast<uint8_t>(c));
    ::raise(signal);
}

constexpr char kGlyphBytes[] = "g\x01\x07\x08\x82\x9B\xB3\x1F\x7F\x09\xFF\x00|end";

void Run(Services& os)
{
    const std::string_view job = Job(os.commandTail);
    if (job == "tail")
        ShowTail(os);
    else if (job == "keys")
        ShowKeys(os, true);
    else if (job == "keys-default")
        ShowKeys(os, false);
    else if (job == "print")
        for (char c : std::string_view("printed\r\n"))
            os.printer.WriteChar(static_cast<uint8_t>(c));
    else if (job == "keys-print")
        PrintThenWait(os);
    else if (job == "print-then-sigint")
        PrintThenSignal(os, SIGINT);
    else if (job == "print-then-sigterm")
        PrintThenSignal(os, SIGTERM);
    else if (job == "print-then-two-signals") {  // a SIGTERM and a Ctrl-C held together
        PrintThenSignal(os, SIGTERM);
        ::raise(SIGINT);
    }
    else if (job == "print-long" || job == "print-short") {
        // As many pages as the PDF printer shows its progress line from, or one fewer: a
        // line each, with blanks that draw nothing, so that the printout is read back in
        // several parts.
        const int64_t pages = platform::host::kProgressPages - (job == "print-short" ? 1 : 0);
        for (int64_t page = 0; page < pages; ++page)
            for (char c : std::string_view("p                                        \r\n\f"))
                os.printer.WriteChar(static_cast<uint8_t>(c));
    }
    else if (job == "print-glyphs")  // bytes whose glyphs differ between code pages 437 and 850
        for (char c : std::string_view("\x9B\x9D\x82\r\n"))
            os.printer.WriteChar(static_cast<uint8_t>(c));
    else if (job == "clear")
        (void)Show(os, "\x1b" "E" "x");
    else if (job == "glyphs")  // code page bytes, the controls the console acts on among them
        (void)Show(os, std::string_view(kGlyphBytes, sizeof(kGlyphBytes) - 1));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool keys = argc > 1 && std::string_view(argv[1]).starts_with("keys");
    return platform::host::RunProgram(argc, argv, keys ? platform::host::ConsoleUse::Keys
                                                       : platform::host::ConsoleUse::OutputOnly,
                                      &Run, {"platform_probe", "probe 0\n", "Usage: platform_probe JOB\n", ""},
                                      platform::host::HostPrinter::Make);
}
