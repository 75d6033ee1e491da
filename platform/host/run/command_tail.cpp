// The command tail of command_tail.h. Takes the arguments after the program name and
// the machine's code page; RunProgram calls it.
#include "platform/host/run/command_tail.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace platform::host {
namespace {

bool NeedsQuotes(std::string_view argument)
{
    return argument.empty() || argument.find_first_of(" \t\"") != std::string_view::npos;
}

// Counts every character, also those past the tail, so the refusal can say how many.
void Append(CommandTail& tail, size_t& length, uint8_t c)
{
    if (length < kMaxTailCharacters)
        tail.text[length] = c;
    ++length;
}

}  // namespace

TailOutcome BuildCommandTail(std::span<const char* const> arguments, const CodePage& codePage, CommandTail& tail,
                             std::string_view set)
{
    const bool utf8 = TakenAsUtf8(set);
    std::string decoded;
    tail = CommandTail{};
    TailOutcome outcome;
    size_t length = 0;
    // An argument longer than this makes the tail too long whatever it holds; the rest of
    // it is only counted.
    std::array<uint8_t, kMaxTailCharacters + 1> converted{};
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (!utf8) {
            if (!DecodeCharacterSet(argument, set, decoded) && outcome.status == TailStatus::Built) {
                outcome.status = TailStatus::NotInSet;
                outcome.argument = i;
            }
            argument = decoded;
        }
        const CodePage::Conversion result = codePage.FromUtf8(argument, converted);
        if (!result.whole && outcome.status == TailStatus::Built) {
            outcome.status = result.validUtf8 ? TailStatus::NotInCodePage : TailStatus::NotUtf8;
            outcome.argument = i;
        }
        // The program would take the CR for the end of its command line and never see
        // the rest: "a.txt<CR>junk" must not print a.txt.
        if (argument.find('\r') != std::string_view::npos && outcome.status == TailStatus::Built) {
            outcome.status = TailStatus::HoldsReturn;
            outcome.argument = i;
        }
        if (i > 0)
            Append(tail, length, ' ');
        // Quotation marks, blanks and tabs are ASCII: the same in both texts.
        const bool quoted = NeedsQuotes(argument);
        if (quoted)
            Append(tail, length, '"');
        const size_t held = std::min(result.length, converted.size());
        for (size_t k = 0; k < held; ++k) {
            if (converted[k] == '"')
                Append(tail, length, '"');
            Append(tail, length, converted[k]);
        }
        if (result.length > held) {
            const auto quotes = [](auto first, auto last) { return static_cast<size_t>(std::count(first, last, '"')); };
            length += result.length - held + quotes(argument.begin(), argument.end()) -
                      quotes(converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(held));
        }
        if (quoted)
            Append(tail, length, '"');
    }
    outcome.needed = length;
    if (outcome.status == TailStatus::Built && length > kMaxTailCharacters)
        outcome.status = TailStatus::TooLong;
    if (outcome.status != TailStatus::Built) {
        tail = CommandTail{};
        tail.text[0] = '\r';
        return outcome;
    }
    tail.length = static_cast<uint8_t>(length);
    tail.text[length] = '\r';
    return outcome;
}

}  // namespace platform::host
