// Builds the command tail from the host's arguments: each one in the code page, joined
// by one blank, an argument holding a blank, a tab or a quotation mark (or an empty one)
// written as a quoted run with its quotation marks doubled, then CR. RunProgram calls
// it before anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/host/names/code_page.h"
#include "platform/services.h"

namespace platform::host {

// The most characters of arguments a tail holds: 127 with the closing CR.
inline constexpr size_t kMaxTailCharacters = 126;

enum class TailStatus : uint8_t {
    Built,
    TooLong,        // more than kMaxTailCharacters in the code page
    NotInCodePage,  // an argument holds a character the code page lacks
    NotUtf8,        // an argument holds bytes that are not UTF-8
    NotInSet,       // an argument holds bytes that are no characters of the locale's set
    HoldsReturn,    // an argument holds a CR, which would end the tail inside it
};

struct TailOutcome {
    TailStatus status = TailStatus::Built;
    size_t needed = 0;    // characters the arguments take in the code page
    size_t argument = 0;  // the first refused argument (0: the first after the program's name)
};

// Anything but Built leaves the tail empty. An argument the code page cannot hold, or one
// that holds a CR, is refused before the length is looked at. The arguments are in the
// character set `set` (the locale's, as EnvironmentCharacterSet names it), converted
// through iconv; UTF-8 and ASCII are taken as UTF-8.
TailOutcome BuildCommandTail(std::span<const char* const> arguments, const CodePage& codePage, CommandTail& tail,
                             std::string_view set = "UTF-8");

}  // namespace platform::host
