// Fuzzes FOLIOS's whole run from its command tail: splitting, controls and the file name,
// then the search and printout, on an in-memory machine with a few small files. Every
// input must end with one message, or with a run that announces and prints files.
#include <array>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/memory/memory_machine.h"
#include "print_utility/command_line.h"

namespace {

constexpr std::string_view kBanner = "FOLIOS Version 4.07\r\nPrints text files as numbered, paginated listings.\r\n\n";
constexpr std::string_view kReadError = "Read error on data -- file closed.\r\n\a";
constexpr std::array<std::string_view, 7> kMessages = {
    "Error - The arguments of the /pf, /rl and /rp controls must be numbers.\r\n\a",
    "Error - you cannot specify both a /rl and a /rp control.\r\n\a",
    "Error - You may only specify a single filename (use a starname to do multiple \r\n\afiles).\r\n",
    "Error - improperly formed filename.\r\n\a",
    "Error - No filename was given.\r\n\a",
    "Error - No such file.\r\n\a",
    "Incorrect invocation.  Usage is:\r\n",
};

// After the banner: one message alone, or announcement lines of 12 characters, each
// perhaps followed by the read error of its file.
bool MessageOrRun(std::string_view rest)
{
    for (std::string_view message : kMessages) {
        if (rest.starts_with(message))
            return message.starts_with("Incorrect") ? rest.ends_with("if desired.)\r\n") : rest == message;
    }
    while (!rest.empty()) {
        if (rest.starts_with(kReadError)) {
            rest.remove_prefix(kReadError.size());
            continue;
        }
        if (rest.size() < 14 || rest.substr(12, 2) != "\r\n")
            return false;
        rest.remove_prefix(14);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::Input input{data, size};
    platform::memory::MemoryMachine machine;
    machine.AddFile('C', "A.TXT", "one\r\ntwo\tthree\r\n\x1A" "after", platform::PackDate(1986, 3, 14), 0);
    machine.AddFile('C', "B.TXT", std::string(300, 'b') + "\n\n", platform::PackDate(2024, 7, 14), 0);
    machine.AddFile('C', "-DASH", "x\n");
    machine.AddFile('A', "$.$", "dollar\n");
    machine.faults.readFailAtRecord = input.Byte() % 8;
    machine.SetCommandTail(input.Rest());
    platform::Services os = machine.Services();
    print_utility::ArgumentList arguments;
    print_utility::BuildArgumentList(os.commandTail, arguments);
    fuzzing::Check(arguments.count <= 64, "at most 64 arguments");
    print_utility::RunPrintUtility(arguments, os);

    const std::string& screen = machine.Screen();
    fuzzing::Check(std::string_view(screen).starts_with(kBanner), "the banner comes first");
    fuzzing::Check(MessageOrRun(std::string_view(screen).substr(kBanner.size())), "one message, or a run");
    // Four files of at most 302 bytes: a fixed multiple of that bounds any printout.
    fuzzing::Check(machine.Printed().size() <= 4u * 302u * 6000u, "printer output is bounded");
    return 0;
}
