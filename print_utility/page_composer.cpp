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
    FormatFileStamp(found.entry.Date(), found.entry.Time(), header.StampField());
    file = platform::Fcb{};
    file.SetDrive(found.drive);
    file.SetName(found.entry.Name());
    (void)reader.OpenText(file);
    printing = false;
    linesOnPage = 0;
    Step step = Step::Page;
    while (step != Step::EndOfFile)
        step = step == Step::Page ? PageStep() : LineStep();
    EndOfFileStep();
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
            ComposeHeader();
            SendToPrinter();
        }
    }
    const auto destination = std::span<uint8_t>(lineArea).subspan(kNumberPrefixLength);
    const ReaderResult result = reader.ReadLine(destination);
    if (result == ReaderResult::ReadError)
        (void)os.console.DisplayString(text::ReadError);
    if (result != ReaderResult::Ok)
        return Step::EndOfFile;
    const uint8_t* text = destination.data();
    if (options.lineNumbers) {
        FormatNumber5(line, std::span<uint8_t, kNumberFieldLength>(lineArea.data(), kNumberFieldLength));
        lineArea[kNumberFieldLength] = '\t';
        text = lineArea.data();
    }
    // A line before the start of a line range is neither laid out nor counted.
    if (printing || PageRange())
        return LayLine(text);
    return linesOnPage >= static_cast<int16_t>(options.linesPerPage) ? Step::Page : Step::Line;
}

PageComposer::Step PageComposer::LayLine(const uint8_t* text)
{
    const auto continuation =
        options.lineNumbers ? Continuation::ContinuationIndent : Continuation::ContinuationMark;
    const bool wrapped = FitLine(text, outputArea, options.width, continuation);
    if (wrapped) {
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
        SendToPrinter();
    ++linesOnPage;
    textOnPage = true;
    return linesOnPage >= static_cast<int16_t>(options.linesPerPage) ? Step::Page : Step::Line;
}

void PageComposer::ComposeHeader()
{
    outputArea[0] = kFormFeed;
    const auto from = std::span<uint8_t>(outputArea).subspan(noFormFeed ? 0 : 1);
    noFormFeed = false;
    const bool wrapped = FitHeader(header.text.data(), from, options.width);
    linesOnPage = wrapped ? 3 : 2;
    textOnPage = false;
}

void PageComposer::EndOfFileStep()
{
    (void)reader.CloseText(file);
    if (options.formFeedAtEnd)
        os.printer.WriteChar(kFormFeed);
}

void PageComposer::SendToPrinter()
{
    // Byte by byte up to the NUL, handed over as one run.
    const uint8_t* const start = outputArea.data();
    const void* const nul = std::memchr(start, 0, outputArea.size());
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : outputArea.size();
    os.printer.WriteChars(std::span<const uint8_t>(start, length));
}

}  // namespace print_utility
