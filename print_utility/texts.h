// Every console text of FOLIOS, byte for byte, each ending in the '$' that the string
// output service stops at. The command line module writes them; nothing else builds
// console text.
#pragma once

#include <string_view>

namespace print_utility::text {
using namespace std::string_view_literals;

inline constexpr auto Banner =
    "FOLIOS Version 4.07\r\n"
    "Prints text files as numbered, paginated listings.\r\n"
    "\n$"sv;

inline constexpr auto Usage =
    "Incorrect invocation.  Usage is:\r\n"
    "\tFOLIOS [/args] <filename>\r\n"
    "where <filename> is the name (starnames are okay) of the file to be printed and\r\n"
    "      [/args] is the optional list of the control arguments:\r\n\n"
    "/nf\t\t\tno formfeed after printout\r\n"
    "/nln\t\t\tno line numbers\r\n"
    "/pf[<lines>][:width]\tpage format spec:\r\n"
    "\t<lines>\t\tlines per page\r\n"
    "\t<width>\t\tprint positions per line\r\n"
    "/rl[<from>][:<to>]\trange of lines to print\r\n"
    "\t<from>\t\tfirst line to print\r\n"
    "\t<to>\t\tlast line to print\r\n"
    "/rp[<from>][:<to>]\trange of pages to print\r\n"
    "\t<from>\t\tfirst page to print\r\n"
    "\t<to>\t\tlast page to print\r\n"
    "(Hyphen may be used in place of slash, on the options arguments, if desired.)\r\n$"sv;

inline constexpr auto NotNumbers =
    "Error - The arguments of the /pf, /rl and /rp controls must be numbers.\r\n\a$"sv;
inline constexpr auto BothRanges = "Error - you cannot specify both a /rl and a /rp control.\r\n\a$"sv;
// The bell sits inside this message, before its last word: that is how the system has it.
inline constexpr auto SingleFilename =
    "Error - You may only specify a single filename (use a starname to do multiple \r\n\afiles).\r\n$"sv;
inline constexpr auto ImproperName = "Error - improperly formed filename.\r\n\a$"sv;
inline constexpr auto NoFilename = "Error - No filename was given.\r\n\a$"sv;
inline constexpr auto NoSuchFile = "Error - No such file.\r\n\a$"sv;
inline constexpr auto ReadError = "Read error on data -- file closed.\r\n\a$"sv;

static_assert(Banner.back() == '$' && Usage.back() == '$' && NotNumbers.back() == '$' &&
              BothRanges.back() == '$' && SingleFilename.back() == '$' &&
              ImproperName.back() == '$' && NoFilename.back() == '$' &&
              NoSuchFile.back() == '$' && ReadError.back() == '$');

}  // namespace print_utility::text
