// What `arkiv --help` and `arkiv --version` print on a host, beside what the host says of
// its settings: the program, its switches and keys, where the listing goes, the exit
// statuses and an example. main.cpp hands them to RunProgram. Every line fits 80 columns.
#pragma once

#include <string_view>

namespace disk_cataloguer {

// Holds the host's help and version texts as constants that main() passes to RunProgram by
// position: program, version line, usage, usage end. All four are string_views, so two swapped by
// mistake would still compile and print in the wrong place.
inline constexpr std::string_view kHostProgram = "arkiv";
// Carries its own newline, unlike the bare program name above.
inline constexpr std::string_view kHostVersionLine = "ARKIV Version 1.25\n";

// Adjacent literals join into one string, so each line needs its own \n. The text ends with an
// empty line, so what is printed next starts a new paragraph. The replacing of an older file rests
// on CreateListingFile, which deletes that name before creating it.
inline constexpr std::string_view kHostUsage =
    "Usage: arkiv [/A|/S|/D|/K|/Y|?]\n"
    "Catalogues the directory entries of disk after disk into one sorted listing\n"
    "file, ARKIV01.DAT (then 02, 03 ...) on the drive that is current at start.\n"
    "Every run starts again at ARKIV01.DAT and replaces an older file of that name.\n"
    "\n"
    "Switches:\n"
    "  /A   sort by name (default)         /D   sort by disk, then by name\n"
    "  /S   sort, and list repeats once    /K   catalogue only, no sorting\n"
    "  /Y   keep the sort in force\n"
    "  ?    the program's own help text (quote it, '?', so that the shell leaves it)\n"
    "\n"
    "Keys (standard input; a file of keys works too, where the byte 03h is Ctrl-C):\n"
    "  at the drive prompt, a letter A-P catalogues that drive (Enter: the last one\n"
    "  again); Ctrl-C moves on to the listing; a key then writes it; \"Another\n"
    "  catalog session?\" takes R (relist with another switch), Y/A/S/K/D (a new\n"
    "  catalogue) or N (end).\n"
    "\n";

// Nothing ties these statuses to the code that sets them, so a change there must be repeated here.
// 130 follows the 128 + signal rule, SIGINT being 2. A listing's last bytes can fail as late as
// CloseListingFile, whose close may still write buffered data.
inline constexpr std::string_view kHostUsageEnd =
    "The screen shows the prompts; the listing goes to ARKIVnn.DAT on the current\n"
    "drive, e.g. ZDOS_C=/srv/catalog ZDOS_CURRENT=C.\n"
    "Exit status:\n"
    "  0    the session ended and its last listing, if any, was written; or the help\n"
    "       asked for (? or /?)\n"
    "  1    the last listing could not be made or written (\"Unable to open file.\",\n"
    "       \"File write error.\", a disk error at its drive), or output lost: the\n"
    "       console, a listing's last bytes (named on standard error)\n"
    "  2    the help because a switch was not accepted (/X), or a command line too\n"
    "       long or holding a carriage return or a character the code page lacks\n"
    "  130  Ctrl-C before the first catalogue began (the run ends by SIGINT)\n"
    "  128 + the signal for SIGTERM, SIGHUP and other fatal signals\n"
    "\n"
    "Example: ZDOS_A=/srv/old/a ZDOS_C=/srv/catalog ZDOS_CURRENT=C arkiv /S\n"
    "More in the manual page: man arkiv\n";

}  // namespace disk_cataloguer
