// What the printer is set up with, apart from its code: the PDF printer's paper and
// pitches, and which destinations are PDF documents. The machine's settings hold them;
// the printer (host_printer.h, pdf_printer.h) is built with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::host {

// A sheet's size in points.
struct Paper {
    double width = 0;
    double height = 0;
};
inline constexpr Paper kA4Paper{210 / 25.4 * 72, 297 / 25.4 * 72};
inline constexpr Paper kLetterPaper{612, 792};
// The sizes a paper may have, in points: room for the margins and a few lines (50.8 mm),
// and no more than a PDF page may be (5080 mm).
inline constexpr double kSmallestPaper = 144;
inline constexpr double kLargestPaper = 14400;
inline constexpr double kPointsPerMillimetre = 72 / 25.4;

inline constexpr bool IsUsablePaper(Paper paper)
{
    return paper.width >= kSmallestPaper && paper.height >= kSmallestPaper && paper.width <= kLargestPaper &&
           paper.height <= kLargestPaper;
}

// Pitches a setting may name; a pitch fitted to the printout stays within them too, so
// that the glyphs stay legible (3 points and more).
inline constexpr double kMinCpi = 4;
inline constexpr double kMaxCpi = 40;
inline constexpr double kMinLpi = 2;
inline constexpr double kMaxLpi = 24;

// What the PDF printer draws of the bytes (ZDOS_PRINTER): the codes of an
// Epson-compatible dot-matrix printer acted on (escp_interpreter.h), or every byte from
// 21h up struck as a glyph by a plain line printer's head (page_grid.h).
enum class PrinterKind : uint8_t { Escp, Plain };

struct PdfSettings {
    Paper paper = kA4Paper;
    double cpi = 0;  // characters per inch; 0: fitted to the widest line of the printout
    double lpi = 0;  // lines per inch; 0: fitted to the longest page of the printout
    bool paperSet = false;  // by ZDOS_PAPER; else the printer takes the system's paper
    // ZDOS_PAPER's name ("a4", "legal", ...), which the printer looks up in libpaper when
    // it is made; empty when the setting gave a size in millimetres, or none.
    std::string paperName = {};
    PrinterKind printer = PrinterKind::Escp;
    // Where the printout's bytes are kept when the document's file system has no unnamed
    // files: $TMPDIR, or /tmp.
    std::string temporaryFolder = "/tmp";
};

// Whether a printer destination names a PDF document (".pdf" in any case).
inline bool IsPdfDestination(std::string_view destination)
{
    if (destination.size() < 4 || destination.front() == '|')
        return false;
    const std::string_view end = destination.substr(destination.size() - 4);
    return end[0] == '.' && (end[1] | 0x20) == 'p' && (end[2] | 0x20) == 'd' && (end[3] | 0x20) == 'f';
}

}  // namespace platform::host
