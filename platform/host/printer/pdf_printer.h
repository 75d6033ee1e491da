// The printer as PDF pages: a ZDOS_PRN whose name ends in ".pdf" keeps the run's bytes in
// an unlinked temporary file while the program prints, and when the printer finishes
// renders them, as a line printer would have printed them, into a PDF document through
// cairo, with a monospaced font found through fontconfig. HostPrinter makes it for such
// a destination and calls it at open and at finish.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/names/code_page.h"
#include "platform/host/printer/page_grid.h"
#include "platform/host/printer/printer_settings.h"

namespace platform::host {

// The pitch of a document and the sheet it gives: how many places and lines fit inside
// the margins.
struct PdfPitch {
    double cpi = 10;
    double lpi = 6;
    int columns = 0;
    int rows = 0;
};

// The pitch for a printout whose widest line reaches `widest` places and whose longest
// page holds `longest` lines: the settings' own, or the first of 10, 12, 15 and 17.1
// characters per inch (6 and 8 lines per inch) at which the printout fits, or else the
// pitch that just fits it, within the limits above.
PdfPitch ChoosePitch(const PdfSettings& settings, int64_t widest, int64_t longest);

// How a render ended. `error` is 0 or the errno of the failure that `what` names.
struct PdfOutcome {
    std::string_view what;
    int error = 0;
    int sheets = 0;
    bool interrupted = false;  // a signal came during the render: the sheets so far
};

class PdfPrinter {
public:
    // `codePage` gives the glyphs of 7Fh and 80h-FFh; null: code page 437.
    PdfPrinter(const PdfSettings& settings, const CodePage* codePage);
    PdfPrinter(const PdfPrinter&) = delete;
    PdfPrinter& operator=(const PdfPrinter&) = delete;
    void SetCodePage(const CodePage* page) { codePage = page != nullptr ? page : &defaultPage; }

    // An unlinked temporary file for the printout's bytes, read and written: in the
    // PDF's directory, or in $TMPDIR when that file system has no unnamed files. -1 and
    // `error` when none can be made.
    int OpenStore(const std::string& pdfPath, int& error) const;
    // Renders the bytes of `store` (all of them, from its start) as the document
    // `pdfPath`: drawn into a temporary file of the same directory that replaces the
    // document only when it is complete. A signal that arrives during the render ends
    // it at the next sheet with the sheets so far.
    PdfOutcome Render(int store, const std::string& pdfPath);

private:
    PdfSettings settings;
    CodePage defaultPage;
    const CodePage* codePage;
    PageGrid grid;
    std::array<uint8_t, 65536> chunk{};                // the printout read back
    std::array<unsigned char, 65536> outputBuffer{};   // the document on its way out
};

}  // namespace platform::host
