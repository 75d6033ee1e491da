// The PDF printer module's one entry point (pdf_module.h): a PdfPrinter behind the
// PdfDocument that HostPrinter uses.
#include <new>

#include "platform/host/printer/pdf_module.h"
#include "platform/host/printer/pdf_printer.h"

namespace platform::host {
namespace {

class ModuleDocument final : public PdfDocument {
public:
    ModuleDocument(const PdfSettings& settings, const CodePage* codePage, const std::string& path)
        : printer(settings, codePage, path)
    {
    }
    bool Open(std::string_view& what, int& error) override { return printer.Open(what, error); }
    int Store() const override { return printer.Store(); }
    void Stored(std::span<const uint8_t> bytes) override { printer.Stored(bytes); }
    int64_t PagesStored() const override { return printer.PagesStored(); }
    PdfOutcome Render(RenderWatch* watch) override { return printer.Render(watch); }
    void Close() override { printer.Close(); }

private:
    PdfPrinter printer;
};

}  // namespace
}  // namespace platform::host

extern "C" __attribute__((visibility("default"))) platform::host::PdfDocument* zdos_make_pdf_document(
    const platform::host::PdfSettings& settings, const platform::host::CodePage* codePage, const std::string& path,
    platform::host::PaperRefusals& refusedPaper)
{
    platform::host::PdfSettings taken = settings;
    platform::host::TakeSystemPaper(taken, refusedPaper);
    return new (std::nothrow) platform::host::ModuleDocument(taken, codePage, path);
}
