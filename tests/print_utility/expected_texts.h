// The usage text as FOLIOS must write it, byte for byte, written out here rather than
// taken from the program so that a slip in either shows. Used by the command-line tests
// and the end-to-end tests.
#pragma once

#include <string>

namespace print_utility::testing_support {

inline const std::string kUsage =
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
    "(Hyphen may be used in place of slash, on the options arguments, if desired.)\r\n";

}  // namespace print_utility::testing_support
