// The PDF printer's progress line: while a long document is drawn and standard error is
// a terminal, one line there says how many of the measured pages are drawn, rewritten in
// place and erased when the drawing ends. PdfPrinter::Render makes one after measuring.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::host {

// The pages a printout has from which the line shows: cairo draws a page of text in
// about 0.2 ms here, so 5000 pages are a second of drawing on a fast machine and a few
// on a slow or busy one. Pages, not seconds, so that a shorter document never shows a
// line that is erased at once, and the test needs no clock.
inline constexpr int64_t kProgressPages = 5000;

class ProgressLine {
public:
    // Shows "drawing the PDF document: page 0 of N" on `fd` when it is a terminal and
    // `pages` (those measured) are at least kProgressPages; else it stays silent.
    ProgressLine(int fd, int64_t pages);
    ~ProgressLine();  // erases the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The pages drawn so far: the line is rewritten at each hundredth of the document.
    void Drawn(int64_t pages);

private:
    void Show(int64_t pages);

    int fd = -1;  // -1: silent
    int64_t total = 0;
    int64_t hundredth = -1;  // of the pages last shown
    size_t width = 0;        // of the line last shown, for its erasure
};

}  // namespace platform::host
