// Fuzzes FOLIOS's printing: arbitrary file bytes printed under arbitrary print options
// (every 16-bit value of lines per page and width, line or page ranges, line numbers and
// the end form feed on or off), as one file or two, with a read failure now and then.
// The printer output must stay within a fixed multiple of the input plus a bound per page.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/memory/memory_machine.h"
#include "print_utility/command_line.h"
#include "print_utility/line_layout.h"
#include "print_utility/line_reader.h"
#include "print_utility/page_composer.h"
#include "print_utility/page_header.h"

namespace {

// Counts the printer's bytes as they come, so a printout that runs away stops at once.
class BoundedPrinter final : public platform::Printer {
public:
    BoundedPrinter(platform::Printer& inner, size_t bound) : inner(inner), bound(bound) {}
    void WriteChar(uint8_t c) override
    {
        fuzzing::Check(++sent <= bound, "printer output stays within its bound");
        inner.WriteChar(c);
    }

private:
    platform::Printer& inner;
    size_t bound;
    size_t sent = 0;
};

print_utility::PrintOptions OptionsFrom(fuzzing::Input& input)
{
    print_utility::PrintOptions options;
    options.linesPerPage = input.Word();
    options.width = input.Word();
    options.lineFrom = input.Word();
    options.lineTo = input.Word();
    options.pageFrom = input.Word();
    options.pageTo = input.Word();
    const uint8_t flags = input.Byte();
    options.formFeedAtEnd = (flags & 1) != 0;
    options.lineNumbers = (flags & 2) != 0;
    // The command line never lets both ranges be in force.
    if (options.lineFrom > 0 && options.pageFrom > 0) {
        if (flags & 4)
            options.lineFrom = 0;
        else
            options.pageFrom = 0;
    }
    return options;
}

// Every text byte lays out to at most 11 bytes (itself or a tab's blanks, and a break
// with its indent); every line adds its 6-byte number and line end; every page a header.
// A file of n bytes has at most n + 1 lines, and at most two pages for each line.
size_t Bound(size_t bytes)
{
    const size_t lines = bytes + 1;
    const size_t pages = 2 * lines + 1;
    return 11 * bytes + 11 * 9 * lines + print_utility::kLaidOutLineBound * pages + 1;
}

// The search result of the file added last to drive C:.
platform::FoundEntry LastAdded(platform::memory::MemoryMachine& machine)
{
    platform::FoundEntry found;
    found.drive = 3;
    found.entry = machine.FindDrive('C')->entries.back().entry;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::Input input{data, size};
    const print_utility::PrintOptions options = OptionsFrom(input);
    const uint8_t readFail = input.Byte();
    const uint8_t split = input.Byte();
    const std::string text = input.Rest();
    const size_t cut = split == 0 ? text.size() : text.size() * split / 256;

    platform::memory::MemoryMachine machine;
    machine.faults.readFailAtRecord = readFail % 16;
    machine.AddFile('C', "FIRST.TXT", text.substr(0, cut), platform::PackDate(1986, 3, 14), 0);
    const platform::FoundEntry first = LastAdded(machine);
    machine.AddFile('C', "SECOND.TXT", text.substr(cut), platform::PackDate(2107, 12, 31), 0xFFFF);
    const platform::FoundEntry second = LastAdded(machine);

    platform::Services inner = machine.Services();
    BoundedPrinter printer(inner.printer, Bound(cut) + Bound(text.size() - cut));
    platform::Services os{inner.files, inner.console, printer, inner.drives, inner.events, inner.commandTail};
    print_utility::LineReader reader(os.files);
    print_utility::PageHeader header;
    print_utility::PageComposer composer(options, os, reader, header);
    print_utility::MakeDisplayName(first, header);
    composer.PrintFile(first);
    fuzzing::Check(reader.State() == print_utility::ReaderState::Closed, "the first file is closed");
    if (split != 0) {
        print_utility::MakeDisplayName(second, header);
        composer.PrintFile(second);
        fuzzing::Check(reader.State() == print_utility::ReaderState::Closed, "the second file is closed");
    }
    return 0;
}
