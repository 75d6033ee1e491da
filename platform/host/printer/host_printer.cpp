// The host printer of host_printer.h. Takes the ZDOS_PRN value; the programs write to
// it one byte at a time and RunProgram finishes it.
#include "platform/host/printer/host_printer.h"
#include "platform/host/run/host_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

extern char** environ;

namespace platform::host {
namespace {

// How long one look for a FIFO's reader waits before the next try.
constexpr int kReaderPollMs = 50;

// The bytes waiting unread in a pipe or FIFO; none for anything else.
uint64_t Unread(int pipeFd)
{
    struct stat info {};
    int bytes = 0;
    if (::fstat(pipeFd, &info) != 0 || !S_ISFIFO(info.st_mode) || ::ioctl(pipeFd, FIONREAD, &bytes) != 0)
        return 0;
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

// Waits up to timeoutMs for `fd` to be ready for `events` (or a pidfd to be readable),
// waking at once when a signal arrives.
void AwaitReady(int fd, short events, int timeoutMs)
{
    struct pollfd fds[2] = {{fd, events, 0}, {signals::WakeFd(), POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) > 0 && fds[1].revents != 0)
        signals::DrainWake();
}

}  // namespace

HostPrinter::HostPrinter(HostEvents& events, std::string destination)
    : events(events), destination(std::move(destination))
{
    isCommand = !this->destination.empty() && this->destination.front() == '|';
    if (IsPdfDestination(this->destination))
        pdf = std::make_unique<PdfPrinter>(PdfSettingsFromEnvironment(events), nullptr, this->destination);
}

HostPrinter::~HostPrinter() { Finish(); }

std::string HostPrinter::FilePath() const { return isCommand ? std::string() : destination; }

void HostPrinter::SetCodePage(const CodePage& page)
{
    codePage = &page;
    if (pdf)
        pdf->SetCodePage(&page);
}

// The bytes so far, all in the temporary file, become the document: also when a write
// failed or a signal ends the run, so the document holds the pages that were printed.
void HostPrinter::RenderPdf()
{
    // A signal that came after the last operation ends the run now, before the drawing:
    // the document still holds every page printed, and the exit status names the signal.
    events.TakeSignalsWhileEnding();
    const PdfOutcome outcome = pdf->Render(this);
    // One that came during the drawing is the run's end too.
    events.TakeSignalsWhileEnding();
    struct stat store {};
    const uint64_t printout = ::fstat(fd, &store) == 0 ? static_cast<uint64_t>(store.st_size) : 0;
    pdf->Close();
    fd = -1;
    if (!outcome.what.empty()) {
        // None of the printout reached the destination.
        Fail(outcome.what, outcome.error);
        notDelivered += printout;
        return;
    }
    if (outcome.stopped && outcome.pagesDrawn < outcome.pages) {
        // Said at once, in full: the printout's lines were made, the document holds a part.
        events.NoteLostOutput();
        const std::string from = std::to_string(outcome.pagesDrawn + 1), to = std::to_string(outcome.pages);
        const std::string notDrawn = from == to ? "page " + to + " not drawn" : "pages " + from + " to " + to + " not drawn";
        if (outcome.sheets == 0)
            events.Warn({"printer \"", destination, "\": stopped before a page was drawn; ", notDrawn,
                         "; the old document stays"});
        else
            events.Warn({"printer \"", destination, "\": stopped after ", std::to_string(outcome.pagesDrawn), " pages; ",
                         notDrawn});
    }
    if (outcome.document >= 0)
        DeliverDocument(outcome.document);
}

// Sends the finished document to a FIFO or device as printer bytes are sent: opened at
// the first bytes, a FIFO waited for, every wait giving way to a further signal.
void HostPrinter::DeliverDocument(int document)
{
    delivering = true;
    length = 0;
    sent = 0;
    for (;;) {
        const ssize_t n = ::read(document, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read the document back", errno);
        if (n <= 0)
            break;
        length = static_cast<size_t>(n);
        Flush();
    }
    ::close(document);
}

bool HostPrinter::StopDrawing()
{
    events.TakeSignalsWhileEnding();
    if (events.Abandoning() && !drawingAnnounced) {
        drawingAnnounced = true;
        const int64_t pages = pdf->PagesStored();
        events.Warn({"drawing ", std::to_string(pages), pages == 1 ? " page" : " pages",
                     " printed so far; Ctrl-C again to stop"});
    }
    return events.FurtherSignal();
}

// The first failure is kept and named at the end, with the count of what it cost.
void HostPrinter::Fail(std::string_view what, int error)
{
    if (failed)
        return;
    failed = true;
    failWhat = what;
    failError = error;
    events.NoteLostOutput();
}

bool HostPrinter::StartCommand()
{
    const std::string command = destination.substr(1);
    if (command.find_first_not_of(" \t") == std::string::npos) {
        Fail("cannot start: the command is empty", 0);
        return false;
    }
    int fds[2];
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};
    const int result = ::posix_spawn(&child, shell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        child = -1;
        Fail("cannot start", result);
        return false;
    }
    fd = fds[1];
    // Writes that never block: a full pipe is waited for with poll, beside the command's
    // end and the signals.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    childFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    // With a pidfd the end of the pipe the command reads is kept here, so that what it
    // left unread can be counted once it has ended; without one, a command that stops
    // reading is found by the failed write.
    if (childFd >= 0)
        readEnd = fds[0];
    else
        ::close(fds[0]);
    return true;
}

bool HostPrinter::OpenFile()
{
    // A PDF document goes only to the FIFO or device the name was at the first byte.
    const int create = delivering ? 0 : O_CREAT;
    for (;;) {
        // Without blocking, so that a FIFO with no reader cannot hold the program.
        fd = ::open(destination.c_str(), O_WRONLY | O_APPEND | create | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        struct stat opened {};
        if (fd >= 0 && delivering && (::fstat(fd, &opened) != 0 || (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode)))) {
            ::close(fd);
            fd = -1;
            Fail("cannot open: no longer a FIFO or character device", 0);
            return false;
        }
        if (fd >= 0)
            return true;
        const int error = errno;
        struct stat info {};
        const bool fifoWithoutReader =
            error == ENXIO && ::stat(destination.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        if (error != EINTR && !fifoWithoutReader) {
            Fail("cannot open", error);
            return false;
        }
        // A FIFO printer waits for its reader, as a printer that is switched off.
        if (GivingUp()) {
            Fail(fifoWithoutReader ? "no reader opened it" : "cannot open", fifoWithoutReader ? 0 : error);
            return false;
        }
        AwaitReady(-1, 0, kReaderPollMs);
        events.ActOnHeldSignals();
    }
}

bool HostPrinter::OpenDestination()
{
    opened = true;
    if (isCommand)
        return StartCommand();
    if (pdf && !delivering) {
        std::string_view what;
        int error = 0;
        if (!pdf->Open(what, error)) {
            Fail(what, error);
            return false;
        }
        fd = pdf->Store();
        // From here a second SIGTERM or SIGHUP still leaves the document complete.
        signals::HoldRepeatedEnds(true);
        return true;
    }
    return OpenFile();
}

// Waits for room in a full pipe or FIFO; a command that ends meanwhile has stopped taking
// output. A signal that ends the run is acted on here.
void HostPrinter::AwaitRoom()
{
    struct pollfd fds[3] = {{fd, POLLOUT, 0}, {signals::WakeFd(), POLLIN, 0}, {childFd, POLLIN, 0}};
    if (::poll(fds, 3, -1) > 0) {
        if (fds[1].revents != 0)
            signals::DrainWake();
        if (fds[2].revents != 0 && fds[0].revents == 0)
            Fail("stopped taking output", 0);
    }
    events.ActOnHeldSignals();
}

void HostPrinter::Flush()
{
    if (length == 0)
        return;
    events.FlushConsole();
    // Not open yet, or a signal that ends the run came while a FIFO waited for its
    // reader: the end tries once more, without waiting.
    if (!failed && fd < 0)
        OpenDestination();
    // The place is kept in `sent`: a signal acted on while the printer is full ends the
    // run from inside this loop, and the end flushes again from where it was.
    while (!failed && sent < length) {
        const ssize_t n = ::write(fd, buffer.data() + sent, length - sent);
        if (n > 0) {
            if (pdf && !delivering)
                pdf->Stored(std::span<const uint8_t>(buffer.data() + sent, static_cast<size_t>(n)));
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (GivingUp())
                break;
            if (errno == EINTR)
                events.ActOnHeldSignals();
            else
                AwaitRoom();
        } else {
            Fail(isCommand ? "stopped taking output" : "cannot write", n < 0 ? errno : EIO);
        }
    }
    notDelivered += length - sent;
    length = 0;
    sent = 0;
}

void HostPrinter::ActOnHeldSignals()
{
    // The program gets no answer from the printer, but a held SIGINT is acted on here
    // for a program that does not catch Ctrl-C (one that only prints would never
    // reach a console operation otherwise).
    if (signals::SignalWaiting())
        events.ActOnHeldSignals();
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
        const size_t n = std::min(bytes.size(), buffer.size() - length);
        std::memcpy(buffer.data() + length, bytes.data(), n);
        length += n;
        bytes = bytes.subspan(n);
    }
}

std::span<uint8_t> HostPrinter::LendRoom(size_t size)
{
    size = std::min(size, kPrinterRoomLimit);
    if (buffer.size() - length < size)
        Flush();
    return std::span<uint8_t>(buffer).subspan(length, size);
}

void HostPrinter::PrintLent(size_t used)
{
    // As WriteChars: a held signal is acted on before the run counts as printed, so a
    // program ended here delivers only the runs before it.
    ActOnHeldSignals();
    length += std::min(used, buffer.size() - length);
}

// Waits for the command to end; a signal that ends the run cuts the wait short and
// leaves the command to itself.
void HostPrinter::AwaitCommand()
{
    while (!commandEnded && !events.Abandoning()) {
        const pid_t ended = ::waitpid(child, &childStatus, childFd >= 0 ? WNOHANG : 0);
        if (ended == child) {
            commandEnded = true;
        } else if (ended < 0 && errno != EINTR) {
            childStatus = 0;
            commandEnded = true;
        } else if (childFd >= 0) {
            AwaitReady(childFd, POLLIN, -1);
            events.ActOnHeldSignals();
        } else {
            events.ActOnHeldSignals();
        }
    }
}

void HostPrinter::Finish()
{
    Flush();
    if (pdf && !delivering && fd >= 0)
        RenderPdf();
    // At an end cut short the bytes still in the pipe or FIFO were not taken; a command's
    // pipe is counted below, through the end it reads.
    if (fd >= 0) {
        if (GivingUp() && readEnd < 0)
            notDelivered += Unread(fd);
        ::close(fd);
    }
    fd = -1;
    if (child >= 0) {
        AwaitCommand();
        child = -1;
    }
    if (readEnd >= 0) {
        if (commandEnded || events.Abandoning())
            notDelivered += Unread(readEnd);
        ::close(readEnd);
        readEnd = -1;
    }
    if (childFd >= 0)
        ::close(childFd);
    childFd = -1;
    if (pdf)
        signals::HoldRepeatedEnds(false);
    Report();
}

// One line for the printer's trouble, if any: what went wrong and the bytes that did
// not reach the destination.
void HostPrinter::Report()
{
    const bool exitFailed = commandEnded && WIFEXITED(childStatus) && WEXITSTATUS(childStatus) != 0;
    const bool killed = commandEnded && WIFSIGNALED(childStatus);
    if (reported || (!failed && notDelivered == 0 && !exitFailed && !killed))
        return;
    reported = true;
    events.NoteLostOutput();
    char text[512];
    size_t n = 0;
    const auto add = [&](std::string_view part) {
        const size_t take = std::min(part.size(), sizeof(text) - n);
        std::memcpy(text + n, part.data(), take);
        n += take;
    };
    add(isCommand ? "printer command \"" : "printer \"");
    add(isCommand ? std::string_view(destination).substr(1) : std::string_view(destination));
    add("\"");
    const bool stopped = failWhat == "stopped taking output" || (!failed && commandEnded && notDelivered > 0);
    if (failed && !stopped) {
        add(": ");
        add(failWhat);
        if (failError != 0) {
            add(": ");
            add(std::strerror(failError));
        }
    } else if (stopped) {
        add(" stopped taking output");
        if (exitFailed || killed)
            add(" and");
    } else if (notDelivered > 0) {
        add(": the run ended before it took every byte");
    }
    if (exitFailed) {
        char status[8];
        const auto end = std::to_chars(status, status + sizeof status, WEXITSTATUS(childStatus)).ptr;
        add(" failed with exit status ");
        add({status, static_cast<size_t>(end - status)});
    } else if (killed) {
        add(" ended by signal ");
        add(strsignal(WTERMSIG(childStatus)));
    }
    if (failed && notDelivered == 0)
        add("; printer output is lost");
    if (notDelivered > 0) {
        char count[24];
        const auto end = std::to_chars(count, count + sizeof count, notDelivered).ptr;
        add("; ");
        add({count, static_cast<size_t>(end - count)});
        add(notDelivered == 1 ? " byte not delivered" : " bytes not delivered");
    }
    events.Warn({std::string_view(text, n)});
}

}  // namespace platform::host
