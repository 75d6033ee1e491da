// What `folios --help` and `folios --version` print on a host: the program, its controls,
// the host settings and where the output goes. main.cpp hands both to RunProgram.
#pragma once

#include <string_view>

#ifndef ZDOS_VERSION
#define ZDOS_VERSION "1.0.0"
#endif

namespace print_utility {

inline constexpr std::string_view kHostVersion = "folios " ZDOS_VERSION " (FOLIOS Version 4.07)\n";

inline constexpr std::string_view kHostUsage =
    "Usage: folios [controls] FILENAME\n"
    "Prints text files on the printer as numbered, paginated listings: a header with the\n"
    "file's name, date, time and page number on every page, every line numbered.\n"
    "FILENAME is one ZDOS file name of at most 14 characters, such as REPORT.TXT or\n"
    "B:*.DOC; the wildcards * and ? print several files, each announced on the console.\n"
    "\n"
    "Controls (begin with / or -, either case):\n"
    "  /nf                 no form feed after each file\n"
    "  /nln                no line numbers\n"
    "  /pf[lines][:width]  lines per page (60, header included) and print positions (96)\n"
    "  /rl[from][:to]      print only lines from to to\n"
    "  /rp[from][:to]      print only pages from to to (not together with /rl)\n"
    "\n"
    "The machine is set up in the environment:\n"
    "  ZDOS_A ... ZDOS_P   the folder, FAT disk image or @LIST of images that is drive A: ... P:\n"
    "                      e.g. ZDOS_A=$HOME/floppies/disk1  ZDOS_B=disk.img  ZDOS_B=@disks.lst\n"
    "  ZDOS_CURRENT        the current drive at start, A-P (default C: the working folder)\n"
    "                      e.g. ZDOS_CURRENT=A\n"
    "  ZDOS_PRN            where the printout goes: a file or device (appended to), a file\n"
    "                      ending in .pdf (written anew as a PDF document), or | and a command\n"
    "                      e.g. ZDOS_PRN=/tmp/printout  ZDOS_PRN=listing.pdf  ZDOS_PRN='|lp -o raw'\n"
    "  ZDOS_CODEPAGE       the code page of names and text, 437 (default) or 850\n"
    "                      e.g. ZDOS_CODEPAGE=850\n"
    "  ZDOS_PAPER          a PDF printout's paper, a4 or letter (default: the system's, else a4)\n"
    "                      e.g. ZDOS_PAPER=letter\n"
    "  ZDOS_CPI, ZDOS_LPI  a PDF printout's characters and lines per inch (default: fitted)\n"
    "                      e.g. ZDOS_CPI=12  ZDOS_LPI=8\n"
    "\n"
    "The printout goes to PRN.TXT in the working folder unless ZDOS_PRN says otherwise;\n"
    "the banner, the announcements and the messages go to standard output.\n"
    "Exit status: 0 done, 1 printer or console output lost or a disk error (named on\n"
    "standard error), 2 command line too long or holding a character the code page lacks,\n"
    "130 Ctrl-C, 128 + the signal for SIGTERM, SIGHUP and the like.\n"
    "\n"
    "Example: ZDOS_A=$HOME/floppies/disk1 ZDOS_PRN='|lp -o raw' folios /pf66 'A:*.TXT'\n"
    "More in the manual page: man folios\n";

}  // namespace print_utility
