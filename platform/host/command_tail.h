// Builds the command tail from the host's arguments: joined by one blank, an argument
// holding a blank, a tab or a quotation mark (or an empty one) written as a quoted run
// with its quotation marks doubled, then CR. RunProgram calls it before anything else.
#pragma once

#include <cstddef>
#include <span>

#include "platform/services.h"

namespace platform::host {

// The most characters of arguments a tail holds: 127 with the closing CR.
inline constexpr size_t kMaxTailCharacters = 126;

// False when the arguments would need more than kMaxTailCharacters; `needed` then tells
// how many they would take, and the tail is left empty.
bool BuildCommandTail(std::span<const char* const> arguments, CommandTail& tail, size_t& needed);

}  // namespace platform::host
