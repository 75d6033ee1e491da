// The page and line steps of one file's printout, the header's form feed, deferral of
// wrapped lines and the ranges. PrintFile is called by the file selection once per file.
#include "print_utility/page_composer.h"

#include <cstring>

#include "print_utility/texts.h"

namespace print_utility {
namespace {

constexpr uint8_t kFormFeed = 0x0C;

}  // namespace

void PageComposer::PrintFile(const platform::FoundEntry& found)
{
    page = 0;
    line = 0;
    numbered = 0;
    FormatNumber5(0, std::span<uint8_t, kNumberFieldLength>(lineArea.data(), kNumberFieldLength));
    places = 0;
    std::memcpy(&places, lineArea.data(), kNumberFieldLength);
    lineArea[kNumberFieldLength] = '\t';
    FormatFileStamp(found.entry.Date(), found.entry.Time(), header.StampField());
    file = platform::Fcb{};
    file.SetDrive(found.drive);
    file.SetName(found.entry.Name());
    (void)reader.OpenText(file);
    printing = false;
    linesOnPage = 0;
    reader.WatchRecordReads(this);
    Step step = Step::Page;
    while (step != Step::EndOfFile)
        step = step == Step::Page ? PageStep() : LineStep();
    HandOff();
    reader.WatchRecordReads(nullptr);
    EndOfFileStep();
}

void PageComposer::HandOff()
{
    if (room.empty())
        return;
    os.printer.PrintLent(laidOut);
    room = {};
    laidOut = 0;
}

PageComposer::Step PageComposer::PageStep()
{
    ++page;
    FormatNumber5(page, header.PageField());
    if (PageRange()) {
        if (page >= options.pageFrom)
            printing = true;
        if (page > options.pageTo)
            return Step::EndOfFile;
    } else if (LineRange()) {
        if (line >= options.lineFrom)
            printing = true;
    } else {
        printing = true;
    }
    // Before a line range begins no header is composed, and the form-feed state stays.
    if (printing || PageRange()) {
        HandOff();
        ComposeHeader();
        if (printing)
            SendToPrinter();
        else
            noFormFeed = true;
    }
    return Step::Line;
}

PageComposer::Step PageComposer::LineStep()
{
    ++line;
    if (LineRange()) {
        if (line > options.lineTo)
            return Step::EndOfFile;
        printing = line >= options.lineFrom;
        if (line == options.lineFrom) {
            HandOff();
            ComposeHeader();
            SendToPrinter();
        }
    }
    const auto destination = std::span<uint8_t>(lineArea).subspan(kNumberPrefixLength, kLineDestinationSize);
    const ReaderResult result = reader.ReadLine(destination);
    if (result == ReaderResult::ReadError) {
        HandOff();
        readErrorSeen = true;
        (void)os.console.DisplayString(text::ReadError);
    }
    if (result != ReaderResult::Ok)
        return Step::EndOfFile;
    // A line before the start of a line range is neither laid out nor counted.
    if (printing || PageRange())
        return LayLine();
    return linesOnPage >= static_cast<int16_t>(options.linesPerPage) ? Step::Page : Step::Line;
}

// The number places hold `line` right-aligned behind blanks, as FormatNumber5 writes it,
// in the word `places` (the line area's places are only written for the narrow widths,
// which lay the line out through them). From one line to the next the number is counted
// up in its digits; after a deferred line it is already there, and any other change (a
// new file, the wrap from 65535 to 0) formats it afresh.
void PageComposer::NumberLine()
{
    if (line == numbered)
        return;
    if (line != static_cast<uint16_t>(numbered + 1) || numbered == 0xFFFF) {
        std::array<uint8_t, kNumberFieldLength> formatted{};
        FormatNumber5(line, formatted);
        places = 0;
        std::memcpy(&places, formatted.data(), kNumberFieldLength);
    } else {
        // From the last place (the word's fifth byte) up: each 9 becomes 0 and carries.
        for (int shift = 8 * (kNumberFieldLength - 1); shift >= 0; shift -= 8) {
            const uint64_t digit = (places >> shift) & 0xFF;
            if (digit == '9') {
                places ^= static_cast<uint64_t>('9' ^ '0') << shift;
                continue;
            }
            places += static_cast<uint64_t>(digit == ' ' ? '1' - ' ' : 1) << shift;
            break;
        }
    }
    numbered = line;
}

PageComposer::Step PageComposer::LayLine()
{
    // The line is laid out in the printer's own room behind the lines before it and
    // printed from there with them, or left unprinted when the page is not sent or the
    // line is deferred. The room is lent for as many lines as it holds.
    if (room.size() - laidOut < kLaidOutLineBound) {
        HandOff();
        room = os.printer.LendRoom(platform::kPrinterRoomLimit);
    }
    const std::span<uint8_t> free = room.subspan(laidOut);
    Fitted fitted;
    if (options.lineNumbers) {
        NumberLine();
        if (static_cast<int16_t>(options.width) > 8 && free.size() > 8) {
            fitted = FitNumberedText(places, std::span<const uint8_t>(lineArea).subspan(kNumberPrefixLength), free,
                                     options.width);
        } else {
            std::memcpy(lineArea.data(), &places, kNumberFieldLength);
            fitted = FitNumberedLine(lineArea, free, options.width);
        }
    } else {
        fitted = FitLine(std::span<const uint8_t>(lineArea).subspan(kNumberPrefixLength), free, options.width,
                         Continuation::ContinuationMark);
    }
    if (fitted.wrapped) {
        // A wrapped line that would need the page's last line moves whole to the next page.
        // Right behind a header it stays, overrunning the page: on the next page it would
        // meet the same header and be deferred again without end.
        if (textOnPage && static_cast<uint16_t>(linesOnPage) == static_cast<uint16_t>(options.linesPerPage - 1)) {
            --line;
            (void)reader.PushBackLine(lineArea.data() + kNumberPrefixLength);
            return Step::Page;
        }
        ++linesOnPage;
    }
    if (printing)
        laidOut += fitted.length;
    ++linesOnPage;
    textOnPage = true;
    return linesOnPage >= static_cast<int16_t>(options.linesPerPage) ? Step::Page : Step::Line;
}

void PageComposer::ComposeHeader()
{
    outputArea[0] = kFormFeed;
    const bool noFormFeedWas = noFormFeed;
    const auto from = std::span<uint8_t>(outputArea).subspan(noFormFeed ? 0 : 1);
    noFormFeed = false;
    const Fitted fitted = FitHeader(header.text, from, options.width);
    outputLength = fitted.length + (noFormFeedWas ? 0 : 1);
    linesOnPage = fitted.wrapped ? 3 : 2;
    textOnPage = false;
}

void PageComposer::EndOfFileStep()
{
    HandOff();
    (void)reader.CloseText(file);
    if (options.formFeedAtEnd)
        os.printer.WriteChar(kFormFeed);
}

void PageComposer::SendToPrinter()
{
    // The header's bytes up to its NUL, handed over as one run.
    os.printer.WriteChars(std::span<const uint8_t>(outputArea).first(outputLength));
}

}  // namespace print_utility
