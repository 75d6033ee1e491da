// The host printer of host_printer.h. Takes the ZDOS_PRN value; the programs write to
// it one byte at a time and RunProgram finishes it.
#include "platform/host/host_printer.h"
#include "platform/host/host_signals.h"
#include "platform/host/pdf_printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Bytes collect in a 64 KB buffer that goes to a file, a shell command's pipe or a PDF store, each
// reached through the one descriptor fd. The destination is opened by the first Flush that has
// bytes, so a run that prints nothing creates no file and starts no command. After the first
// failure the failed flag makes Flush drop the bytes. Finish must come last: it delivers the rest,
// renders a PDF, closes fd and waits for the command.
extern char** environ;

namespace platform::host {

HostPrinter::HostPrinter(HostEvents& events, std::string destination)
    : events(events), destination(std::move(destination))
{
    // The parameter has been moved from and hides the member of the same name, so the tests must
    // go through this->.
    isCommand = !this->destination.empty() && this->destination.front() == '|';
    if (IsPdfDestination(this->destination))
        pdf = std::make_unique<PdfPrinter>(PdfSettingsFromEnvironment(events), nullptr);
}

HostPrinter::~HostPrinter() { Finish(); }

std::string HostPrinter::FilePath() const { return isCommand ? std::string() : destination; }

void HostPrinter::SetCodePage(const CodePage& page)
{
    // Only the address is kept, so the page must outlive the printer.
    codePage = &page;
    if (pdf)
        pdf->SetCodePage(&page);
}

// The bytes so far, all in the temporary file, become the document: also when a write
// failed or a signal ends the run, so the document holds the pages that were printed.
void HostPrinter::RenderPdf()
{
    const PdfOutcome outcome = pdf->Render(fd, destination);
    if (outcome.error != 0) {
        Fail(outcome.what, outcome.error);
    } else if (outcome.interrupted) {
        // An interrupted rendering loses pages without an error number, so it bypasses Fail and
        // sets the flag itself.
        failed = true;
        const std::string sheets = std::to_string(outcome.sheets);
        events.Warn({"printer \"", destination, "\": interrupted after ", sheets, " pages; the rest of the printout is lost"});
    }
}

void HostPrinter::Fail(std::string_view what, int error)
{
    failed = true;
    const std::string_view kind = isCommand ? "printer command \"" : "printer \"";
    // The '|' is left out of the message: "|lp" is reported as printer command "lp".
    const std::string_view name = isCommand ? std::string_view(destination).substr(1) : destination;
    events.Warn({kind, name, "\": ", what, ": ", std::strerror(error), "; printer output is lost"});
}

bool HostPrinter::StartCommand()
{
    int fds[2];
    // O_CLOEXEC keeps the write end out of the child. If the command held a copy, it would never
    // see the end of its input and Finish would wait forever.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Fail("cannot start", errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // The command gets the usual signal dispositions, not the ignored SIGPIPE of ours.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The set of signals above has no effect without this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const std::string command = destination.substr(1);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};
    const int result = ::posix_spawn(&child, shell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    // posix_spawn returns the error number instead of setting errno. A command the shell cannot
    // find is no error here; it shows as the shell's exit status in Finish.
    if (result != 0) {
        ::close(fds[1]);
        // A failed spawn leaves child unspecified, and Finish waits for any value that is not
        // negative.
        child = -1;
        Fail("cannot start", result);
        return false;
    }
    fd = fds[1];
    return true;
}

bool HostPrinter::OpenDestination()
{
    // Set before the attempt, so a destination is tried once whatever comes of it.
    opened = true;
    if (isCommand)
        return StartCommand();
    if (pdf) {
        int error = 0;
        fd = pdf->OpenStore(destination, error);
        if (fd < 0)
            Fail("cannot open", error);
        return fd >= 0;
    }
    // O_APPEND adds to an earlier printout instead of replacing it, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    fd = ::open(destination.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        Fail("cannot open", errno);
        return false;
    }
    return true;
}

void HostPrinter::Flush()
{
    if (length == 0)
        return;
    if (!failed && !opened)
        OpenDestination();
    size_t done = 0;
    // A write may take only part of the bytes, so done moves on until all are out. Fail sets
    // failed, which ends the loop.
    while (!failed && done < length) {
        const ssize_t n = ::write(fd, buffer.data() + done, length - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            Fail(isCommand ? "stopped taking output" : "cannot write", n < 0 ? errno : EIO);
    }
    // Emptied after a failure too, since WriteChar and WriteChars rely on room after a Flush.
    length = 0;
}

void HostPrinter::ActOnHeldSignals()
{
    // The program gets no answer from the printer, but a held SIGINT is acted on here
    // for a program that does not catch Ctrl-C (one that only prints would never
    // reach a console operation otherwise).
    if (signals::SignalWaiting()) {
        if (!events.CtrlCCaught())
            (void)events.ActOnSignals();
        else
            events.ActOnEndRequest();
    }
}

void HostPrinter::WriteChar(uint8_t c)
{
    ActOnHeldSignals();
    if (length == buffer.size())
        Flush();
    buffer[length++] = c;
}

void HostPrinter::WriteChars(std::span<const uint8_t> bytes)
{
    ActOnHeldSignals();
    while (!bytes.empty()) {
        if (length == buffer.size())
            Flush();
        // With 65000 bytes buffered and 1000 to add, the first round copies 536 and fills the
        // buffer; the second flushes it and copies the other 464.
        const size_t n = std::min(bytes.size(), buffer.size() - length);
        std::memcpy(buffer.data() + length, bytes.data(), n);
        length += n;
        bytes = bytes.subspan(n);
    }
}

void HostPrinter::Finish()
{
    Flush();
    if (pdf && fd >= 0)
        RenderPdf();
    // Closing comes before the wait, because the command reads until its input ends.
    if (fd >= 0)
        ::close(fd);
    // With fd and child at -1 and the buffer empty, the destructor's second Finish does nothing.
    fd = -1;
    if (child < 0)
        return;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    // The command is still waited for, but the loss was already reported and gets no second line.
    if (failed)
        return;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        const char digits[] = {static_cast<char>('0' + WEXITSTATUS(status) / 100),
                               static_cast<char>('0' + WEXITSTATUS(status) / 10 % 10),
                               static_cast<char>('0' + WEXITSTATUS(status) % 10)};
        // Skips leading zeros: status 7 gives the digits "007" and skip 2, leaving "7"; 42 skips 1
        // and 127 skips none.
        size_t skip = WEXITSTATUS(status) >= 100 ? 0 : (WEXITSTATUS(status) >= 10 ? 1 : 2);
        events.Warn({"printer command \"", std::string_view(destination).substr(1), "\" failed with exit status ",
                     std::string_view(digits + skip, 3 - skip)});
    } else if (WIFSIGNALED(status)) {
        events.Warn({"printer command \"", std::string_view(destination).substr(1), "\" ended by signal ",
                     strsignal(WTERMSIG(status))});
    }
}

}  // namespace platform::host
