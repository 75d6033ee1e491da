// The host printer of host_printer.h. Takes the ZDOS_PRN value; the programs write to
// it one byte at a time and RunProgram finishes it.
#include "platform/host/printer/host_printer.h"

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

}  // namespace

HostPrinter::HostPrinter(HostRun& run, std::string destination, const PdfSettings& pdfSettings,
                         const CodePage* codePage)
    : run(run), destination(std::move(destination))
{
    isCommand = !this->destination.empty() && this->destination.front() == '|';
    pdfDestination = IsPdfDestination(this->destination);
    if (pdfDestination && pdfModule.Load(pdfFailure)) {
        PaperRefusals refused;
        pdf = pdfModule.Make(pdfSettings, codePage, this->destination, refused);
        if (!refused.setting.empty())
            run.Warn({"ZDOS_PAPER=\"", Shortenable(refused.setting),
                      "\" is not a paper libpaper knows nor a size WIDTHxHEIGHTmm; the system's paper is taken"});
        if (!refused.system.empty())
            run.Warn({"the system's paper \"", Shortenable(refused.system),
                      "\" (PAPERSIZE, /etc/papersize) is not one the PDF printer can use; a4 is taken"});
        if (!pdf)
            pdfFailure = "the PDF printer could not be made: no memory";
    }
}

std::unique_ptr<RunPrinter> HostPrinter::Make(HostRun& run, const std::string& destination, const PdfSettings& pdf,
                                              const CodePage& codePage)
{
    return std::make_unique<HostPrinter>(run, destination, pdf, &codePage);
}

HostPrinter::~HostPrinter() { Finish(); }

std::string HostPrinter::FilePath() const { return isCommand ? std::string() : destination; }

// The bytes so far, all in the temporary file, become the document: also when a write
// failed or a signal ends the run, so the document holds the pages that were printed.
void HostPrinter::RenderPdf()
{
    // A signal that came after the last operation ends the run now, before the drawing:
    // the document still holds every page printed, and the exit status names the signal.
    run.TakeSignalsWhileEnding();
    PdfOutcome outcome = pdf->Render(this);
    // One that came during the drawing is the run's end too.
    run.TakeSignalsWhileEnding();
    struct stat store {};
    const uint64_t printout = ::fstat(fd.Get(), &store) == 0 ? static_cast<uint64_t>(store.st_size) : 0;
    // The store is the PDF printer's: it closes it.
    (void)fd.Release();
    pdf->Close();
    if (!outcome.what.empty()) {
        // None of the printout reached the destination.
        Fail(outcome.what, outcome.error, outcome.oldStays ? "the old document stays" : "");
        notDelivered += printout;
        return;
    }
    if (outcome.stopped && outcome.pagesDrawn < outcome.pages) {
        // Said at once, in full: the printout's lines were made, the document holds a part.
        run.NoteLostOutput();
        const std::string from = std::to_string(outcome.pagesDrawn + 1), to = std::to_string(outcome.pages);
        const std::string notDrawn = from == to ? "page " + to + " not drawn" : "pages " + from + " to " + to + " not drawn";
        if (outcome.sheets == 0)
            run.Warn({"printer \"", Shortenable(destination), "\": stopped before a page was drawn; ", notDrawn,
                      "; the old document stays"});
        else
            run.Warn({"printer \"", Shortenable(destination), "\": stopped after ", std::to_string(outcome.pagesDrawn),
                      " pages; ", notDrawn});
    }
    if (outcome.document)
        DeliverDocument(std::move(outcome.document));
}

// Sends the finished document to a FIFO or device as printer bytes are sent: opened at
// the first bytes, a FIFO waited for until a further signal.
void HostPrinter::DeliverDocument(FileDescriptor finished)
{
    delivering = true;
    length = 0;
    sent = 0;
    for (;;) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(finished.Get(), buffer.data(), buffer.size()); });
        if (n < 0)
            Fail("cannot read the document back", errno);
        if (n <= 0)
            break;
        length = static_cast<size_t>(n);
        Flush();
    }
}

// A PDF document that waits for its FIFO or device after the run's first signal: said
// once, with the way to end the wait.
void HostPrinter::AnnounceDeliveryWait(std::string_view waiting)
{
    if (!delivering || !run.Abandoning() || run.FurtherSignal() || deliveryWaitAnnounced)
        return;
    deliveryWaitAnnounced = true;
    run.Warn({"printer \"", Shortenable(destination), "\": ", waiting, "; Ctrl-C again to stop"});
}

bool HostPrinter::StopDrawing()
{
    run.TakeSignalsWhileEnding();
    if (run.Abandoning() && !drawingAnnounced) {
        drawingAnnounced = true;
        const int64_t pages = pdf->PagesStored();
        run.Warn({"drawing ", std::to_string(pages), pages == 1 ? " page" : " pages",
                  " printed so far; Ctrl-C again to stop"});
    }
    return run.FurtherSignal();
}

// The first failure is kept and named at the end, with the count of what it cost.
void HostPrinter::StoppedTaking()
{
    if (!failed)
        stoppedTaking = true;
    Fail("stopped taking output", 0);
}

void HostPrinter::Fail(std::string_view what, int error, std::string_view note)
{
    if (failed)
        return;
    failed = true;
    failWhat = what;
    failError = error;
    failNote = note;
    run.NoteLostOutput();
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
    FileDescriptor readSide(fds[0]);
    FileDescriptor writeSide(fds[1]);
    if (result != 0) {
        child = -1;
        Fail("cannot start", result);
        return false;
    }
    fd = std::move(writeSide);
    // Writes that never block: a full pipe is waited for with poll, beside the command's
    // end and the signals.
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    childFd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    // With a pidfd the end of the pipe the command reads is kept here, so that what it
    // left unread can be counted once it has ended; without one, a command that stops
    // reading is found by the failed write.
    if (childFd)
        readEnd = std::move(readSide);
    return true;
}

bool HostPrinter::OpenFile()
{
    // A PDF document goes only to the FIFO or device the name was at the first byte.
    const int create = delivering ? 0 : O_CREAT;
    for (;;) {
        // Without blocking, so that a FIFO with no reader cannot hold the program.
        fd.Reset(::open(destination.c_str(), O_WRONLY | O_APPEND | create | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
        struct stat opened {};
        if (fd && delivering && (::fstat(fd.Get(), &opened) != 0 || (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode)))) {
            fd.Close();
            Fail("cannot open: no longer a FIFO or character device", 0);
            return false;
        }
        if (fd)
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
        if (fifoWithoutReader)
            AnnounceDeliveryWait("waiting for a reader to open it");
        AwaitDescriptor(-1, 0, kReaderPollMs);
        run.ActOnHeldSignals();
    }
}

bool HostPrinter::OpenDestination()
{
    opened = true;
    if (isCommand)
        return StartCommand();
    if (pdfDestination && !pdf) {
        Fail("cannot open", 0, pdfFailure);
        return false;
    }
    if (pdf && !delivering) {
        std::string_view what;
        int error = 0;
        if (!pdf->Open(what, error)) {
            Fail(what, error);
            return false;
        }
        // Lent: the PDF printer owns the store and closes it after the drawing.
        fd.Reset(pdf->Store());
        // From here a second SIGTERM or SIGHUP still leaves the document complete.
        signals::HoldRepeatedEnds(true);
        return true;
    }
    return OpenFile();
}

void HostPrinter::Flush()
{
    if (length == 0)
        return;
    run.FlushConsole();
    // Not open yet, or a signal that ends the run came while a FIFO waited for its
    // reader: the end tries once more, without waiting.
    if (!failed && !fd)
        OpenDestination();
    // The place is kept in `sent`: a signal acted on while the printer is full ends the
    // run from inside the drain, and the end flushes again from where it was. A command
    // that ends meanwhile has stopped taking output.
    if (!failed && sent < length) {
        const size_t before = sent;
        DrainOutcome outcome = DrainBuffer(fd.Get(), std::span<const uint8_t>(buffer.data(), length), sent,
                                           {.run = &run, .watch = childFd.Get()});
        // A PDF document on its way to a FIFO or device after the run's first signal: it
        // still goes whole, waiting for room, until a further signal.
        while (delivering && outcome.end == DrainEnd::CutShort && !run.FurtherSignal()) {
            AnnounceDeliveryWait("waiting for it to take the document");
            AwaitDescriptor(fd.Get(), POLLOUT, -1);
            run.TakeSignalsWhileEnding();
            outcome = DrainBuffer(fd.Get(), std::span<const uint8_t>(buffer.data(), length), sent, {.run = &run});
        }
        if (pdf && !delivering)
            pdf->Stored(std::span<const uint8_t>(buffer.data() + before, sent - before));
        if (outcome.end == DrainEnd::PeerEnded) {
            StoppedTaking();
            run.ActOnHeldSignals();
        } else if (outcome.end == DrainEnd::Failed && isCommand) {
            StoppedTaking();
        } else if (outcome.end == DrainEnd::Failed) {
            Fail("cannot write", outcome.error);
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
    run.ActOnWaitingSignals();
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
    while (!commandEnded && !run.Abandoning()) {
        const pid_t ended = ::waitpid(child, &childStatus, childFd ? WNOHANG : 0);
        if (ended == child) {
            commandEnded = true;
        } else if (ended < 0 && errno != EINTR) {
            childStatus = 0;
            commandEnded = true;
        } else if (childFd) {
            AwaitDescriptor(childFd.Get(), POLLIN, -1);
            run.ActOnHeldSignals();
        } else {
            run.ActOnHeldSignals();
        }
    }
}

void HostPrinter::Finish()
{
    Flush();
    if (pdf && !delivering && fd)
        RenderPdf();
    // At an end cut short the bytes still in the pipe or FIFO were not taken; a command's
    // pipe is counted below, through the end it reads.
    if (fd && GivingUp() && !readEnd)
        notDelivered += Unread(fd.Get());
    fd.Close();
    if (child >= 0) {
        AwaitCommand();
        child = -1;
    }
    if (readEnd && (commandEnded || run.Abandoning()))
        notDelivered += Unread(readEnd.Get());
    readEnd.Close();
    childFd.Close();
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
    run.NoteLostOutput();
    // What follows the destination: short texts alone (the destination, which may be of
    // any length, is shortened in its middle instead when the line is long).
    char text[512];
    size_t n = 0;
    const auto add = [&](std::string_view part) {
        const size_t take = std::min(part.size(), sizeof(text) - n);
        std::memcpy(text + n, part.data(), take);
        n += take;
    };
    add("\"");
    const bool stopped = stoppedTaking || (!failed && commandEnded && notDelivered > 0);
    if (failed && !stopped) {
        add(": ");
        add(failWhat);
        if (failError != 0) {
            add(": ");
            add(std::strerror(failError));
        }
        if (!failNote.empty()) {
            add("; ");
            add(failNote);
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
    run.Warn({isCommand ? "printer command \"" : "printer \"",
              Shortenable(isCommand ? std::string_view(destination).substr(1) : std::string_view(destination)),
              std::string_view(text, n)});
}

}  // namespace platform::host
