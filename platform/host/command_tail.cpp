// The command tail of command_tail.h. Takes the arguments after the program name;
// RunProgram calls it.
#include "platform/host/command_tail.h"

#include <string_view>

namespace platform::host {
namespace {

bool NeedsQuotes(std::string_view argument)
{
    return argument.empty() || argument.find_first_of(" \t\"") != std::string_view::npos;
}

// Counts every character, also those past the tail, so the refusal can say how many.
void Append(CommandTail& tail, size_t& length, char c)
{
    if (length < kMaxTailCharacters)
        tail.text[length] = static_cast<uint8_t>(c);
    ++length;
}

}  // namespace

bool BuildCommandTail(std::span<const char* const> arguments, CommandTail& tail, size_t& needed)
{
    tail = CommandTail{};
    size_t length = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (i > 0)
            Append(tail, length, ' ');
        const bool quoted = NeedsQuotes(argument);
        if (quoted)
            Append(tail, length, '"');
        for (char c : argument) {
            if (c == '"')
                Append(tail, length, '"');
            Append(tail, length, c);
        }
        if (quoted)
            Append(tail, length, '"');
    }
    needed = length;
    if (length > kMaxTailCharacters) {
        tail = CommandTail{};
        tail.text[0] = '\r';
        return false;
    }
    tail.length = static_cast<uint8_t>(length);
    tail.text[length] = '\r';
    return true;
}

}  // namespace platform::host
