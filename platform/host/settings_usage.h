// The lines of `--help` that tell the machine's set-up: the ZDOS_* settings, each with
// what it does and an example. Written once here for both programs; RunProgram puts the
// ones a program's machine reads between the program's own parts of its usage text.
// Every line fits 80 columns.
#pragma once

#include <string_view>

namespace platform::host::usage {

inline constexpr std::string_view kSettingsHead = "The machine is set up in the environment:\n";

inline constexpr std::string_view kDrives =
    "  ZDOS_A ... ZDOS_P   the folder, disk image (FAT, CD-ROM), archive (zip, 7z,\n"
    "                      tar, LZH) or @LIST of images that is drive A: ... P:,\n"
    "                      e.g. ZDOS_A=$HOME/floppies/disk1  ZDOS_B=disk.img\n"
    "                      ZDOS_B=@disks.lst  ZDOS_D=cd.iso\n"
    "  ZDOS_CURRENT        the current drive at start, A-P (default C: the working\n"
    "                      folder), e.g. ZDOS_CURRENT=A\n";

inline constexpr std::string_view kPrinter =
    "  ZDOS_PRN            where the printout goes: a file or device (appended to),\n"
    "                      a file ending in .pdf (written anew as a PDF document),\n"
    "                      or | and a command, e.g. ZDOS_PRN=/tmp/printout\n"
    "                      ZDOS_PRN=listing.pdf  ZDOS_PRN='|lp -o raw'\n";

inline constexpr std::string_view kCodePage =
    "  ZDOS_CODEPAGE       the code page of names and text, 437 (default) or 850,\n"
    "                      e.g. ZDOS_CODEPAGE=850\n";

inline constexpr std::string_view kPdfPage =
    "  ZDOS_PRINTER        what a PDF printout draws of the bytes: escp (default:\n"
    "                      the codes of an Epson-compatible printer acted on) or\n"
    "                      plain (every byte a glyph), e.g. ZDOS_PRINTER=plain\n"
    "  ZDOS_PAPER          a PDF printout's paper: a name libpaper knows or\n"
    "                      WIDTHxHEIGHTmm (default: the system's paper, else a4),\n"
    "                      e.g. ZDOS_PAPER=letter  ZDOS_PAPER=210x297mm\n"
    "  ZDOS_CPI, ZDOS_LPI  a PDF printout's characters and lines per inch\n"
    "                      (default: fitted), e.g. ZDOS_CPI=12  ZDOS_LPI=8\n";

// The lines of `--version` behind the first two.
inline constexpr std::string_view kCopyright = "Copyright (C) 2026 The FOLIOS and ARKIV authors\n";
// The licence and the warranty, as GNU programs' --version says them.
inline constexpr std::string_view kLicence =
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
// The package the programs come in, named in the first line of `--version`.
inline constexpr std::string_view kPackage = " (zdos-utilities) ";

}  // namespace platform::host::usage
