// What `arkiv --help` and `arkiv --version` print on a host: the program, its switches
// and keys, the host settings and where the listing goes. main.cpp hands both to
// RunProgram.
#pragma once

#include <string_view>

#ifndef ZDOS_VERSION
#define ZDOS_VERSION "1.0.0"
#endif

namespace disk_cataloguer {

inline constexpr std::string_view kHostVersion = "arkiv " ZDOS_VERSION " (ARKIV Version 1.25)\n";

inline constexpr std::string_view kHostUsage =
    "Usage: arkiv [/A|/S|/D|/K|/Y|?]\n"
    "Catalogues the directory entries of disk after disk into one sorted listing file,\n"
    "ARKIV01.DAT (then 02, 03 ...) on the drive that is current at start. Every run starts\n"
    "again at ARKIV01.DAT and replaces an older file of that name.\n"
    "\n"
    "Switches:\n"
    "  /A   sort by name (default)         /D   sort by disk, then by name\n"
    "  /S   sort, and list repeats once    /K   catalogue only, no sorting\n"
    "  /Y   keep the sort in force\n"
    "  ?    the program's own help text\n"
    "\n"
    "Keys (standard input; a file of keys works too, where the byte 03h is Ctrl-C):\n"
    "  at the drive prompt, a letter A-P catalogues that drive (Enter: the last one again);\n"
    "  Ctrl-C moves on to the listing; a key then writes it; \"Another catalog session?\"\n"
    "  takes R (relist with another switch), Y/A/S/K/D (a new catalogue) or N (end).\n"
    "\n"
    "The machine is set up in the environment:\n"
    "  ZDOS_A ... ZDOS_P   the folder, FAT disk image or @LIST of images that is drive A: ... P:\n"
    "                      e.g. ZDOS_A=/srv/old/a  ZDOS_B=disk.img  ZDOS_B=@disks.lst\n"
    "  ZDOS_CURRENT        the current drive at start, A-P (default C: the working folder);\n"
    "                      the listing is written there, e.g. ZDOS_CURRENT=C\n"
    "  ZDOS_PRN            the printer (ARKIV itself does not print): a file, a .pdf file\n"
    "                      or | and a command, e.g. ZDOS_PRN='|lp -o raw'\n"
    "  ZDOS_CODEPAGE       the code page of names, 437 (default) or 850, e.g. ZDOS_CODEPAGE=850\n"
    "\n"
    "The screen shows the prompts; the listing goes to ARKIVnn.DAT on the current drive.\n"
    "Exit status: 0 done, 1 output lost (named on standard error), 2 command line too\n"
    "long or holding a character the code page lacks, 128 + the signal for SIGTERM,\n"
    "SIGHUP and other fatal signals.\n"
    "\n"
    "Example: ZDOS_A=/srv/old/a ZDOS_C=/srv/catalog ZDOS_CURRENT=C arkiv /S\n"
    "More in the manual page: man arkiv\n";

}  // namespace disk_cataloguer
