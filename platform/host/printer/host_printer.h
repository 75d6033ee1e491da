// The printer on a host: bytes buffered and appended to a file or device, or fed to a
// shell command's standard input ("|lp -o raw"). A destination that cannot be opened or
// written, or a command that fails or does not take every byte, gets one line on
// standard error at the end naming it, the reason and the bytes not delivered, and
// counts as lost output. Every wait for the printer gives way to a signal that ends the
// run. A destination named "*.pdf" keeps the bytes in a temporary file and renders them
// as a PDF document at the finish (pdf_printer.h, loaded as a module for such a
// destination only: pdf_module.h); a FIFO or device so named then gets the document's
// bytes as it would get printer bytes. A module that cannot be loaded is a printer that
// cannot be opened. host_machine.cpp makes it from
// ZDOS_PRN; the programs reach it through platform::Printer.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/names/code_page.h"
#include "platform/host/printer/pdf_module.h"
#include "platform/host/run/file_descriptor.h"
#include "platform/host/run/host_run.h"
#include "platform/services.h"

namespace platform::host {

class HostPrinter final : public RunPrinter, private RenderWatch {
public:
    // `codePage` gives a PDF printout the glyphs of bytes 7Fh-FFh (null: 437); the byte
    // stream itself is never converted.
    HostPrinter(HostRun& run, std::string destination, const PdfSettings& pdfSettings = {},
                const CodePage* codePage = nullptr);
    ~HostPrinter() override;
    HostPrinter(const HostPrinter&) = delete;
    HostPrinter& operator=(const HostPrinter&) = delete;

    void WriteChar(uint8_t c) override;
    void WriteChars(std::span<const uint8_t> bytes) override;
    // The room lent is the free end of the buffer itself, so a run laid into it needs
    // no copy.
    std::span<uint8_t> LendRoom(size_t size) override;
    void PrintLent(size_t used) override;
    void Finish() override;
    void Flush();
    std::string FilePath() const override;
    bool Used() const override { return opened; }

    // The machine's printer, for RunProgram and the machine's settings (a PrinterMaker).
    static std::unique_ptr<RunPrinter> Make(HostRun& run, const std::string& destination, const PdfSettings& pdf,
                                            const CodePage& codePage);

private:
    bool OpenDestination();
    bool OpenFile();
    bool StartCommand();
    // `note` follows the reason in the line (a failure that left the old document as it was).
    void Fail(std::string_view what, int error, std::string_view note = {});
    void StoppedTaking();
    void ActOnHeldSignals();
    void AwaitCommand();
    void Report();
    void RenderPdf();
    void DeliverDocument(FileDescriptor finished);
    void AnnounceDeliveryWait(std::string_view waiting);
    // Whether the printer gives up waiting: the run is being ended by a signal, or, for
    // a PDF document on its way to a FIFO or device, by a further one.
    bool GivingUp() const { return delivering ? run.FurtherSignal() : run.Abandoning(); }
    // While the PDF document is drawn: the first signal that ends the run is said at once
    // with the pages still to draw; a further one stops the drawing.
    bool StopDrawing() override;

    HostRun& run;
    std::string destination;
    bool isCommand = false;
    bool opened = false;
    bool failed = false;
    bool reported = false;
    bool commandEnded = false;
    bool stoppedTaking = false;  // the command or reader stopped taking bytes
    FileDescriptor fd;
    FileDescriptor readEnd;  // the command's end of the pipe, kept to count what it left unread
    FileDescriptor childFd;  // a pidfd: readable once the command has ended
    pid_t child = -1;
    int childStatus = 0;
    std::string_view failWhat;
    int failError = 0;
    std::string_view failNote;
    uint64_t notDelivered = 0;
    size_t sent = 0;  // bytes of the buffer already written by a flush under way
    size_t length = 0;
    // For a "*.pdf" destination: the module, then the printer it made (which goes first).
    bool pdfDestination = false;
    PdfModule pdfModule;
    std::string pdfFailure;  // why the module could not be loaded
    std::unique_ptr<PdfDocument> pdf;
    bool delivering = false;  // the finished document goes to a FIFO or device
    bool drawingAnnounced = false;
    bool deliveryWaitAnnounced = false;
    // Left unset: only bytes written into it are sent, and a run that prints a line
    // touches none of its 16 pages but those it fills.
    std::array<uint8_t, 65536> buffer;
    static_assert(kPrinterRoomLimit <= 65536);
};

}  // namespace platform::host
