// The printer as PDF pages: a ZDOS_PRN whose name ends in ".pdf" keeps the run's bytes in
// an unlinked temporary file while the program prints, and when the printer finishes
// renders them, as a line printer would have printed them, into a PDF document through
// cairo, with a monospaced font found through fontconfig. The document reaches its
// destination as the text printer's bytes would: a file is replaced by the complete
// document, a link is written through once the document's room in its file is reserved
// (a document that does not fit leaves the old one as it was), a FIFO or character device
// receives the document's bytes (HostPrinter delivers them). HostPrinter makes it for
// such a destination and calls it at the first byte and at finish.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/names/code_page.h"
#include "platform/host/printer/page_grid.h"
#include "platform/host/printer/printer_settings.h"
#include "platform/host/run/file_descriptor.h"

namespace platform::host {

// The pitch of a document and the sheet it gives: how many places and lines fit inside
// the margins.
struct PdfPitch {
    double cpi = 10;
    double lpi = 6;
    int columns = 0;
    int rows = 0;
};

// The paper names the PDF printer could not take, for the host to say: a ZDOS_PAPER name
// libpaper does not know, and a system paper it does not know or cannot use.
struct PaperRefusals {
    std::string setting;
    std::string system;
};

// Takes the paper ZDOS_PAPER names from libpaper (settings.paperName), else the system's
// paper as libpaper names it (PAPERSIZE, else PAPERCONF or /etc/papersize) when no
// ZDOS_PAPER set one. A ZDOS_PAPER name libpaper does not know is given in
// `refused.setting` and the system's paper taken; a system paper it does not know, or a
// size the printer cannot use, in `refused.system`, and A4 kept.
void TakeSystemPaper(PdfSettings& settings, PaperRefusals& refused);

// The pitch for a printout whose widest line reaches `widest` places and whose longest
// page holds `longest` lines: the settings' own, or the first of 10, 12, 15 and 17.1
// characters per inch (6 and 8 lines per inch) at which the printout fits, or else the
// pitch that just fits it, within the limits above.
PdfPitch ChoosePitch(const PdfSettings& settings, int64_t widest, int64_t longest);

// How the document reaches the name the printer was given.
enum class PdfDelivery : uint8_t {
    Replace,  // no link: a complete document renamed into place (made when missing)
    Through,  // a link to a regular file, or a file written in place: the document
              // copied into the file it opens once its room there is reserved
    Device,   // a FIFO or character device (directly or through a link): its bytes sent
};

// How a render ended. `error` is 0 or the errno of the failure that `what` names.
struct PdfOutcome {
    std::string_view what;
    int error = 0;
    int64_t sheets = 0;      // sheets in the document
    int64_t pages = 0;       // pages of the printout
    int64_t pagesDrawn = 0;  // pages of the printout the document holds whole
    bool stopped = false;    // a signal ended the drawing: the sheets so far
    bool published = false;  // the document is in place (false: the old one is as it was)
    bool oldStays = false;   // the failure came before a link's file or a file written in
                             // place was touched (no room for the document): its line says
                             // the old document stays
    FileDescriptor document; // for a device: the finished document to send, read from
                             // its start; the caller takes it
};

// What the render asks at each part of the measuring pass and after each sheet drawn:
// whether the drawing ends here (a signal that ends the run).
class RenderWatch {
public:
    virtual bool StopDrawing() = 0;

protected:
    ~RenderWatch() = default;
};

class PdfPrinter {
public:
    // `path` is the document's name; `codePage` gives the glyphs of 7Fh and 80h-FFh;
    // null: code page 437.
    PdfPrinter(const PdfSettings& settings, const CodePage* codePage, std::string path);
    PdfPrinter(const PdfPrinter&) = delete;
    PdfPrinter& operator=(const PdfPrinter&) = delete;
    void SetCodePage(const CodePage* page) { codePage = page != nullptr ? page : &defaultPage; }

    // At the first byte: takes the destination as the text printer would open it (a file
    // that may not be written, a folder, a socket are refused with the errno of that
    // open; a block device with a `what` of its own and no errno), then makes the store.
    // False with `what` and `error` when either fails.
    bool Open(std::string_view& what, int& error);
    // The unlinked temporary file for the printout's bytes, read and written, once Open
    // succeeded: in the PDF's directory, or in $TMPDIR when that directory cannot hold
    // it and the document does not go there. -1 before. The printer keeps it: the number
    // is only lent.
    int Store() const { return store.Get(); }
    PdfDelivery Delivery() const { return delivery; }
    // Counts the pages of bytes on their way into the store.
    void Stored(std::span<const uint8_t> bytes) { stored.Count(bytes); }
    int64_t PagesStored() const { return stored.Pages(); }
    // Renders every byte of the store as the document and puts it in place (or hands it
    // over, for a device). `watch` may stop it: the sheets drawn so far are then a
    // complete document; stopped before the first sheet, nothing is put in place.
    PdfOutcome Render(RenderWatch* watch = nullptr);
    // Closes the store and the file a link leads to.
    void Close();

private:
    PdfSettings settings;
    std::string path;
    CodePage defaultPage;
    const CodePage* codePage;
    PdfDelivery delivery = PdfDelivery::Replace;
    bool replacing = false;   // a Replace puts the document over a file
    mode_t replacedMode = 0;  // that file's mode
    FileDescriptor target;    // Through: the file the link leads to, open for writing
    FileDescriptor store;
    PageCounter stored;
    PageGrid grid;
    std::array<uint8_t, 65536> chunk{};                // the printout read back
    std::array<unsigned char, 65536> outputBuffer{};   // the document on its way out
};

}  // namespace platform::host
