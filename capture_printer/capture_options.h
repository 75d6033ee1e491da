// The command line of zdos-print, read in the GNU way (getopt_long): the captures, the
// document to write and the PDF printer's settings, whose defaults are the ZDOS_*
// settings of the environment. main.cpp reads it, and the tests.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host_settings.h"

namespace capture_printer {

enum class Asked : uint8_t { Print, Help, Version, Wrong };

struct CaptureOptions {
    Asked asked = Asked::Print;
    std::string wrong;                  // what was wrong with the command line, for its line
    std::vector<std::string> captures;  // none: standard input; "-" is it too
    std::string output;                 // "-": standard output
    platform::host::PdfSettings pdf;
    int codePage = 437;
    std::string paperOption;            // --paper's value, when given
};

// Reads the options over the environment's settings (`pdf`, `codePage`, whether
// ZDOS_PAPER set the paper), which an option given replaces.
CaptureOptions ReadCaptureOptions(int argc, char** argv, const platform::host::PdfSettings& pdf, int codePage);

inline constexpr const char* kUsage =
    "Usage: zdos-print [OPTION]... [CAPTURE]... -o FILE.pdf\n"
    "Draws printer captures, the bytes DOS programs sent to their printer, as the\n"
    "pages of a PDF document, as the PDF printer of ZDOS_PRN=FILE.pdf draws them:\n"
    "the codes of an Epson-compatible dot-matrix printer act as they did (bold,\n"
    "underline, condensed, line spacing, bit-image graphics). The captures are\n"
    "printed one after another, as if sent to one printer; with no CAPTURE, or\n"
    "when CAPTURE is -, standard input is read.\n"
    "\n"
    "  -o, --output=FILE    the PDF document to write (- for standard output)\n"
    "      --paper=PAPER    a paper libpaper knows or WIDTHxHEIGHTmm (default:\n"
    "                       ZDOS_PAPER, else the system's paper, else a4)\n"
    "      --codepage=N     the code page of the glyphs, 437 or 850 (default:\n"
    "                       ZDOS_CODEPAGE, else 437)\n"
    "      --printer=KIND   escp (the printer's codes acted on) or plain (every\n"
    "                       byte a glyph) (default: ZDOS_PRINTER, else escp)\n"
    "      --cpi=N          the pica characters per inch, 4 to 40 (default:\n"
    "                       ZDOS_CPI, else fitted to the printout)\n"
    "      --lpi=N          the lines per inch, 2 to 24 (default: ZDOS_LPI, else\n"
    "                       fitted to the printout)\n"
    "      --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "Exit status: 0 when every capture was drawn, 1 when a capture could not be\n"
    "read or the document not written, 2 for a wrong command line.\n"
    "\n"
    "Example: zdos-print report.prn -o report.pdf\n"
    "See zdos-print(1) and zdos(7).\n";

inline constexpr const char* kTryHelp = "Try 'zdos-print --help' for more information.\n";

}  // namespace capture_printer
