// What `folios --help` and `folios --version` print on a host, beside what the host says
// of its settings: the program and its controls, where the output goes, the exit
// statuses and an example. main.cpp hands them to RunProgram. Every line fits 80 columns.
#pragma once

#include <string_view>

namespace print_utility {

inline constexpr std::string_view kHostProgram = "folios";
inline constexpr std::string_view kHostVersionLine = "FOLIOS Version 4.07\n";

inline constexpr std::string_view kHostUsage =
    "Usage: folios [controls] FILENAME\n"
    "Prints text files on the printer as numbered, paginated listings: a header with\n"
    "the file's name, date, time and page number on every page, every line numbered.\n"
    "FILENAME is one ZDOS file name of at most 14 characters, such as REPORT.TXT or\n"
    "B:*.DOC; the wildcards * and ? print several files, each announced on the\n"
    "console (quote them, 'B:*.DOC', so that the shell leaves them alone).\n"
    "\n"
    "Controls (begin with / or -, either case):\n"
    "  /nf                 no form feed after each file\n"
    "  /nln                no line numbers\n"
    "  /pf[lines][:width]  lines per page (60, header included) and print positions\n"
    "                      per line (96)\n"
    "  /rl[from][:to]      print only lines from to to\n"
    "  /rp[from][:to]      print only pages from to to (not together with /rl)\n"
    "\n";

inline constexpr std::string_view kHostUsageEnd =
    "The printout goes to PRN.TXT in the working folder unless ZDOS_PRN says\n"
    "otherwise; the banner, the announcements and the messages go to standard\n"
    "output.\n"
    "Exit status:\n"
    "  0    every file found was printed\n"
    "  1    no such file, a read error, a disk error, or printer or console output\n"
    "       lost (named on standard error)\n"
    "  2    the usage text or an error in the controls or the file name, or a\n"
    "       command line too long or holding a carriage return or a character the\n"
    "       code page lacks\n"
    "  130  Ctrl-C (the run ends by SIGINT, so a calling shell loop stops)\n"
    "  128 + the signal for SIGTERM, SIGHUP and the like\n"
    "\n"
    "Example: ZDOS_A=$HOME/floppies/a ZDOS_PRN='|lp -o raw' folios /pf66 'A:*.TXT'\n"
    "More in the manual page: man folios\n";

}  // namespace print_utility
