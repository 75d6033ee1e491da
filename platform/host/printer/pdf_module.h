// The PDF printer as a module of its own (pdf_printer.so, built from pdf_printer.cpp,
// page_grid.cpp and pdf_module_entry.cpp): HostPrinter loads it with dlopen for a
// destination named "*.pdf", so that cairo, fontconfig, FreeType and libpaper are mapped
// only by a run that draws a document. The module's one entry point makes a PdfDocument,
// the part of PdfPrinter that HostPrinter uses.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/names/code_page.h"
#include "platform/host/printer/pdf_printer.h"
#include "platform/host/printer/printer_settings.h"

namespace platform::host {

// What HostPrinter asks of the PDF printer (pdf_printer.h tells what each does).
class PdfDocument {
public:
    virtual ~PdfDocument() = default;
    virtual bool Open(std::string_view& what, int& error) = 0;
    virtual int Store() const = 0;
    virtual void Stored(std::span<const uint8_t> bytes) = 0;
    virtual int64_t PagesStored() const = 0;
    virtual PdfOutcome Render(RenderWatch* watch) = 0;
    virtual void Close() = 0;
};

// The entry point: the printer of the document `path` with `settings` (ZDOS_PAPER's paper,
// else the system's) and `codePage` (null: 437). `refusedPaper` gets the names the printer
// could not take (TakeSystemPaper), for the host to say. Null when there is no memory for
// it.
using MakePdfDocument = PdfDocument* (*)(const PdfSettings& settings, const CodePage* codePage, const std::string& path,
                                         PaperRefusals& refusedPaper);
inline constexpr const char* kPdfModuleEntry = "zdos_make_pdf_document";

// The loaded module: its handle, closed once at the end, and the entry point.
class PdfModule {
public:
    // Loads it from the first place that has it: zdos-utilities/ beside the program (the
    // build tree), the install's library folder relative to the program, then the
    // configured one. False with `failure` ("the PDF printer could not be loaded (...)").
    bool Load(std::string& failure);
    std::unique_ptr<PdfDocument> Make(const PdfSettings& settings, const CodePage* codePage, const std::string& path,
                                      PaperRefusals& refusedPaper) const;

private:
    struct Closer {
        void operator()(void* library) const;
    };
    std::unique_ptr<void, Closer> library;
    MakePdfDocument make = nullptr;
};

}  // namespace platform::host
