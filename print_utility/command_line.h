// The run of FOLIOS outside the printing of one file: splitting the command tail into
// arguments, reading the control arguments into the print options, checking the file
// name, and finding, naming and announcing each matching file before the page composer
// prints it. main() builds the argument list and calls RunPrintUtility.
#pragma once

#include <array>
#include <cstdint>

#include "platform/services.h"
#include "print_utility/page_header.h"
#include "print_utility/print_options.h"

namespace print_utility {

inline constexpr size_t kMaxArguments = 64;
inline constexpr size_t kArgumentTextSize = 128;
inline constexpr size_t kMaxNameLength = 14;

// The arguments in their order, each NUL-terminated in one shared text area. Every
// argument uses up at least two characters of the 127-character tail and stores no more
// bytes than it uses up, so neither bound can be passed.
struct ArgumentList {
    uint16_t count = 0;
    std::array<uint8_t, kArgumentTextSize> texts{};
    std::array<uint8_t, kMaxArguments> starts{};

    const uint8_t* Argument(size_t index) const { return &texts[starts[index]]; }
};

// The file name argument. A blank, not NUL, ends the stored name, so an empty argument
// still counts as a file name that was given; the blank also ends the text for the parse.
struct NameArgument {
    std::array<uint8_t, kMaxNameLength + 1> text{};
    uint8_t length = 0;

    bool Taken() const { return text[0] != 0; }
};

enum class ParseOutcome : uint8_t {
    Accepted,
    Usage,
    NotNumbers,
    BothRanges,
    SingleFilename,
    ImproperName,
    NoFilename,
};

void BuildArgumentList(const platform::CommandTail& tail, ArgumentList& arguments);
// Reads the arguments left to right; the first refusal ends the parse.
ParseOutcome ParseArguments(const ArgumentList& arguments, PrintOptions& options, NameArgument& name);
// Writes the 12-character display name of the entry into the header's name field.
void MakeDisplayName(const platform::FoundEntry& found, PageHeader& header);
void RunPrintUtility(const ArgumentList& arguments, platform::Services& services);

}  // namespace print_utility
