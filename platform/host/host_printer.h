// The printer on a host: bytes buffered and appended to a file or device, or fed to a
// shell command's standard input ("|lp -o raw"). A destination that cannot be opened or
// written gets one line on standard error naming it and the reason. A destination named
// "*.pdf" keeps the bytes in a temporary file and renders them as a PDF document at the
// finish (pdf_printer.h). host_machine.cpp makes it from ZDOS_PRN; the programs reach it
// through platform::Printer.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/code_page.h"
#include "platform/host/host_events.h"
#include "platform/services.h"

namespace platform::host {

class PdfPrinter;

class HostPrinter final : public Printer {
public:
    HostPrinter(HostEvents& events, std::string destination);
    ~HostPrinter() override;
    HostPrinter(const HostPrinter&) = delete;
    HostPrinter& operator=(const HostPrinter&) = delete;

    void WriteChar(uint8_t c) override;
    void WriteChars(std::span<const uint8_t> bytes) override;
    // Delivers every byte, closes the destination and waits for a printer command.
    void Finish();
    void Flush();
    // The printer's file, or empty when the printer is a command.
    std::string FilePath() const;
    // The machine's code page, for a printer that draws bytes 7Fh-FFh as glyphs; the
    // byte stream itself is never converted. A PDF printout shows their glyphs (437
    // until set).
    void SetCodePage(const CodePage& page);
    const CodePage* Page() const { return codePage; }

private:
    bool OpenDestination();
    bool StartCommand();
    void Fail(std::string_view what, int error);
    void ActOnHeldSignals();
    void RenderPdf();

    HostEvents& events;
    const CodePage* codePage = nullptr;
    std::string destination;
    bool isCommand = false;
    bool opened = false;
    bool failed = false;
    int fd = -1;
    pid_t child = -1;
    size_t length = 0;
    std::unique_ptr<PdfPrinter> pdf;  // for a "*.pdf" destination
    std::array<uint8_t, 65536> buffer{};
};

}  // namespace platform::host
