// Argument splitting, the control arguments, and the file selection loop of FOLIOS.
// RunPrintUtility is called once by main() with the argument list; it hands each file
// it finds to the page composer.
#include "print_utility/command_line.h"

#include <string_view>

#include "print_utility/line_reader.h"
#include "print_utility/page_composer.h"
#include "print_utility/texts.h"

namespace print_utility {
namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kQuote = 0x22;

// Reads the command tail; its end (or the CR) reads as a CR.
struct TailCursor {
    const platform::CommandTail& tail;
    size_t at = 0;

    uint8_t Peek() const { return at < tail.text.size() ? tail.text[at] : kCarriageReturn; }
    uint8_t PeekNext() const { return at + 1 < tail.text.size() ? tail.text[at + 1] : kCarriageReturn; }
};

bool IsSeparator(uint8_t c) { return c == ' ' || c == '\t'; }

// Copies a quoted run whose opening quotation mark is at the cursor. Returns false when
// the argument ends with the run.
bool CopyQuotedRun(TailCursor& cursor, ArgumentList& list, size_t& free)
{
    ++cursor.at;
    for (;;) {
        const uint8_t c = cursor.Peek();
        if (c == kCarriageReturn)
            return false;
        if (c == kQuote) {
            // Two marks in a row stand for one mark in the text: "a""b" gives a"b. A single mark
            // closes the run and the argument with it, so "a b"c gives two arguments, a b and c.
            if (cursor.PeekNext() != kQuote) {
                ++cursor.at;  // the closing mark; the character behind it stays unread
                return false;
            }
            ++cursor.at;
        }
        // The last byte of texts is kept back for the closing zero. Once the room is used up,
        // characters are dropped but the cursor still advances, so the scan reaches the end of the
        // argument.
        if (free < list.texts.size() - 1)
            list.texts[free++] = c;
        ++cursor.at;
    }
}

// Copies one argument into texts from free onwards and closes it with a zero. A quotation mark may
// also stand inside a word: ab"c d" gives abc d.
void CopyArgument(TailCursor& cursor, ArgumentList& list, size_t& free)
{
    for (;;) {
        const uint8_t c = cursor.Peek();
        if (c == kCarriageReturn || IsSeparator(c))
            break;
        if (c == kQuote) {
            if (!CopyQuotedRun(cursor, list, free))
                break;
            continue;
        }
        if (free < list.texts.size() - 1)
            list.texts[free++] = c;
        ++cursor.at;
    }
    // No check is needed, since the copying above leaves free at the last byte at most. Afterwards
    // free may equal the size, which BuildArgumentList tests before it starts another argument.
    list.texts[free++] = 0;
}

}  // namespace

void BuildArgumentList(const platform::CommandTail& tail, ArgumentList& list)
{
    list = ArgumentList{};
    TailCursor cursor{tail};
    size_t free = 0;
    for (;;) {
        while (IsSeparator(cursor.Peek()))
            ++cursor.at;
        // Arguments beyond kMaxArguments, or beyond the room in texts, are left out without an
        // error.
        if (cursor.Peek() == kCarriageReturn || list.count == kMaxArguments ||
            free >= list.texts.size())
            return;
        list.starts[list.count++] = static_cast<uint8_t>(free);
        CopyArgument(cursor, list, free);
    }
}

namespace {

struct ParseState {
    bool lineRangeSeen = false;
    bool pageRangeSeen = false;
};

// Accumulates digits as value * 10 + digit in 16 bits, so large numbers wrap.
bool ReadValue(const uint8_t*& p, uint16_t& value)
{
    // Without a digit neither p nor value changes, which lets ParseNumberPart keep the default of
    // a value not written.
    if (*p < '0' || *p > '9')
        return false;
    uint16_t v = 0;
    // The cast keeps the low 16 bits at each step, so 65537 reads as 1.
    for (; *p >= '0' && *p <= '9'; ++p)
        v = static_cast<uint16_t>(v * 10 + (*p - '0'));
    value = v;
    return true;
}

// "digits", "digits:", "digits:digits", ":", ":digits"; a value not written leaves its
// field as it was.
ParseOutcome ParseNumberPart(const uint8_t* p, uint16_t& first, uint16_t& second)
{
    if (*p == 0)
        return ParseOutcome::NotNumbers;
    (void)ReadValue(p, first);
    if (*p == ':') {
        ++p;
        (void)ReadValue(p, second);
    }
    return *p == 0 ? ParseOutcome::Accepted : ParseOutcome::NotNumbers;
}

// Letters of the option word match in either case: the character is masked with 5Fh.
bool Letter(const uint8_t* word, size_t index, char upper)
{
    // The mask turns n (6Eh) into N (4Eh). The zero that closes the word stays zero and matches no
    // letter, so a chain of calls joined with && stops there and reads nothing behind it.
    return (word[index] & 0x5F) == upper;
}

ParseOutcome ParseRange(const uint8_t* numbers, bool& seen, bool otherSeen, uint16_t& from, uint16_t& to)
{
    // Giving the same range twice is allowed, and values written later win: -RL10:20 followed by
    // -RL15 leaves 15 to 20.
    if (otherSeen)
        return ParseOutcome::BothRanges;
    seen = true;
    return ParseNumberPart(numbers, from, to);
}

ParseOutcome ParseControl(const uint8_t* argument, ParseState& state, PrintOptions& options)
{
    const uint8_t* w = argument + 1;
    if (Letter(w, 0, 'N') && Letter(w, 1, 'F')) {
        options.formFeedAtEnd = false;
        return w[2] == 0 ? ParseOutcome::Accepted : ParseOutcome::Usage;
    }
    if (Letter(w, 0, 'N') && Letter(w, 1, 'L') && Letter(w, 2, 'N')) {
        options.lineNumbers = false;
        return w[3] == 0 ? ParseOutcome::Accepted : ParseOutcome::Usage;
    }
    if (Letter(w, 0, 'P') && Letter(w, 1, 'F'))
        return ParseNumberPart(w + 2, options.linesPerPage, options.width);
    if (Letter(w, 0, 'R') && Letter(w, 1, 'L'))
        return ParseRange(w + 2, state.lineRangeSeen, state.pageRangeSeen, options.lineFrom, options.lineTo);
    if (Letter(w, 0, 'R') && Letter(w, 1, 'P'))
        return ParseRange(w + 2, state.pageRangeSeen, state.lineRangeSeen, options.pageFrom, options.pageTo);
    return ParseOutcome::Usage;
}

ParseOutcome TakeName(const uint8_t* argument, NameArgument& name)
{
    if (name.Taken())
        return ParseOutcome::SingleFilename;
    size_t length = 0;
    // The length is tested as it grows, so the scan stops at the first character too many. The
    // name's text needs kMaxNameLength + 1 bytes, for the longest name and the blank behind it.
    while (argument[length] != 0)
        if (++length > kMaxNameLength)
            return ParseOutcome::ImproperName;
    for (size_t i = 0; i < length; ++i)
        name.text[i] = argument[i];
    name.text[length] = ' ';
    name.length = static_cast<uint8_t>(length);
    return ParseOutcome::Accepted;
}

}  // namespace

// The first argument not accepted ends the parse with its outcome; options and name may then be
// partly filled and must not be used. Options may stand before or behind the name, so a missing
// name shows only after the loop.
ParseOutcome ParseArguments(const ArgumentList& arguments, PrintOptions& options, NameArgument& name)
{
    ParseState state;
    for (size_t i = 0; i < arguments.count; ++i) {
        const uint8_t* argument = arguments.Argument(i);
        // Quotation marks are gone by now, so a quoted name that begins with - or / is still taken
        // for an option.
        const bool control = argument[0] == '-' || argument[0] == '/';
        const ParseOutcome outcome =
            control ? ParseControl(argument, state, options) : TakeName(argument, name);
        if (outcome != ParseOutcome::Accepted)
            return outcome;
    }
    return name.Taken() ? ParseOutcome::Accepted : ParseOutcome::NoFilename;
}

// Each part ends at its first blank, and the dot is written even without an extension: "REPORT
// TXT" gives "REPORT.TXT" and "README" gives "README.". The field must hold at least 12 bytes. Its
// rest is blanked because one header serves all files and would otherwise keep the end of a longer
// name.
void MakeDisplayName(const platform::FoundEntry& found, PageHeader& header)
{
    const auto& entry = found.entry.bytes;
    auto field = header.NameField();
    size_t at = 0;
    for (size_t i = 0; i < 8 && entry[i] != ' '; ++i)
        field[at++] = entry[i];
    field[at++] = '.';
    for (size_t i = 8; i < 11 && entry[i] != ' '; ++i)
        field[at++] = entry[i];
    while (at < field.size())
        field[at++] = ' ';
}

namespace {

std::string_view MessageFor(ParseOutcome outcome)
{
    switch (outcome) {
    case ParseOutcome::Accepted:       break;
    case ParseOutcome::Usage:          return text::Usage;
    case ParseOutcome::NotNumbers:     return text::NotNumbers;
    case ParseOutcome::BothRanges:     return text::BothRanges;
    case ParseOutcome::SingleFilename: return text::SingleFilename;
    case ParseOutcome::ImproperName:   return text::ImproperName;
    case ParseOutcome::NoFilename:     return text::NoFilename;
    }
    return {};
}

// Written one character at a time, so a '$' in a file name goes out like any other.
void Announce(platform::Console& console, PageHeader& header)
{
    for (const uint8_t c : header.NameField())
        (void)console.DisplayChar(c);
    (void)console.DisplayChar('\r');
    (void)console.DisplayChar('\n');
}

platform::FoundEntry ToFoundEntry(const std::array<uint8_t, platform::kFoundEntrySize>& area)
{
    platform::FoundEntry found;
    found.drive = area[0];
    for (size_t i = 0; i < found.entry.bytes.size(); ++i)
        found.entry.bytes[i] = area[1 + i];
    return found;
}

// Failed when no file matched or a file ended with its read error.
platform::ExitStatus SelectFiles(const NameArgument& name, platform::Services& os, PageHeader& header,
                                 PageComposer& composer)
{
    platform::Fcb pattern;
    // The extra character is the blank that TakeName put behind the name without counting it.
    const std::string_view nameText(reinterpret_cast<const char*>(name.text.data()), name.length + 1u);
    const platform::ParseResult parsed = os.files.ParseFileName(nameText, pattern);
    std::array<uint8_t, platform::kFoundEntrySize> foundArea{};
    // The search places its entry in the transfer area, so this must come before SearchFirst.
    os.files.SetTransferAddress(foundArea);
    if (os.files.SearchFirst(pattern) != platform::SearchResult::Found) {
        (void)os.console.DisplayString(text::NoSuchFile);
        return platform::ExitStatus::Failed;
    }
    for (;;) {
        const platform::FoundEntry found = ToFoundEntry(foundArea);
        MakeDisplayName(found, header);
        if (parsed != platform::ParseResult::NoWildcards)
            Announce(os.console, header);
        composer.PrintFile(found);
        // The reader pointed the transfer area at its record buffer while printing.
        if (parsed != platform::ParseResult::NoWildcards)
            os.files.SetTransferAddress(foundArea);
        // Without wildcards the || stops before SearchNext, so a single name prints one file.
        // SearchNext needs pattern untouched, as the block itself holds the place in the
        // directory. A read error does not end the loop; it is looked at only when no further file
        // follows.
        if (parsed == platform::ParseResult::NoWildcards || os.files.SearchNext(pattern) != platform::SearchResult::Found)
            return composer.ReadErrorSeen() ? platform::ExitStatus::Failed : platform::ExitStatus::Done;
    }
}

platform::ExitStatus PrintUtility(const ArgumentList& arguments, platform::Services& os, LineReader& reader)
{
    (void)os.console.DisplayString(text::Banner);
    if (arguments.count == 0) {
        (void)os.console.DisplayString(text::Usage);
        return platform::ExitStatus::Refused;
    }
    PrintOptions options;
    NameArgument name;
    const ParseOutcome outcome = ParseArguments(arguments, options, name);
    if (outcome != ParseOutcome::Accepted) {
        (void)os.console.DisplayString(MessageFor(outcome));
        return platform::ExitStatus::Refused;
    }
    // The composer and SelectFiles are given the same header: SelectFiles puts the name of each
    // file into it before the composer prints that file.
    PageHeader header;
    PageComposer composer(options, os, reader, header);
    return SelectFiles(name, os, header, composer);
}

}  // namespace

void RunPrintUtility(const ArgumentList& arguments, platform::Services& os)
{
    LineReader reader(os.files);  // closed from the start of the run
    // The argument is evaluated first, so the whole run is over and the composer destroyed before
    // Terminate is called, which must be the program's last service call.
    os.events.Terminate(PrintUtility(arguments, os, reader));
}

}  // namespace print_utility
