// A whole FOLIOS run on the in-memory machine: files on drive C, a command tail, then
// the screen and printer bytes. Shared by the file selection and page composition tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/memory/memory_machine.h"
#include "print_utility/command_line.h"

namespace print_utility::testing_support {

inline constexpr std::string_view kBanner =
    "FOLIOS Version 4.07\r\nPrints text files as numbered, paginated listings.\r\n\n";

struct RunRig {
    platform::memory::MemoryMachine machine;

    void Add(std::string_view name83, std::string_view contents,
             platform::DirDate date = platform::PackDate(1986, 3, 14),
             platform::DirTime time = platform::PackTime(9, 30, 58))
    {
        machine.AddFile('C', name83, contents, date, time);
    }

    void Run(std::string_view tail)
    {
        machine.SetCommandTail(tail);
        platform::Services os = machine.Services();
        ArgumentList arguments;
        BuildArgumentList(os.commandTail, arguments);
        RunPrintUtility(arguments, os);
    }

    const std::string& Printed() const { return machine.Printed(); }
    const std::string& Screen() const { return machine.Screen(); }
};

// The header line of a page at the default width, with the 12-character name as shown.
inline std::string Header(std::string_view name12, int page, bool formFeed = true)
{
    std::string number = std::to_string(page);
    number.insert(0, 5 - number.size(), ' ');
    return std::string(formFeed ? "\f" : "") + std::string(name12) +
           "            03-14-86 09:30:58               Page " + number + "\r\n\r\n";
}

// A numbered text line as laid out at the default width.
inline std::string Numbered(int line, std::string_view text)
{
    std::string number = std::to_string(line);
    number.insert(0, 5 - number.size(), ' ');
    return number + "   " + std::string(text) + "\r\n";
}

}  // namespace print_utility::testing_support
