// Page composition: prints one file as pages of numbered, laid-out lines, each page
// opened by its header, under the line range or page range of the options, and sends
// the result to the printer. The file selection makes one PageComposer per run and
// calls PrintFile for every file found.
#pragma once

#include <array>
#include <cstdint>

#include "platform/services.h"
#include "print_utility/line_layout.h"
#include "print_utility/line_reader.h"
#include "print_utility/page_header.h"
#include "print_utility/print_options.h"

namespace print_utility {

// 5 number places and a tab, then the line as the reader delivers it.
inline constexpr size_t kLineDestinationSize = kMaxLineCharacters + 3;
inline constexpr size_t kLineAreaSize = kNumberPrefixLength + kLineDestinationSize;
static_assert(kLineAreaSize == 259);
// Behind the line area, bytes that the fitter may read in blocks but never uses.
inline constexpr size_t kLineAreaPadding = 16;
// A header behind its form feed. Text lines are laid out straight into the room that the
// printer lends, kLaidOutLineBound bytes.
inline constexpr size_t kOutputAreaSize = 1 + (kHeaderLength + 1) * (1 + kMaxContinuationBytes);
static_assert(kLaidOutLineBound <= platform::kPrinterRoomLimit);

class PageComposer final : private BeforeRecordRead {
public:
    PageComposer(const PrintOptions& options, platform::Services& services, LineReader& reader,
                 PageHeader& header)
        : options(options), os(services), reader(reader), header(header) {}
    PageComposer(const PageComposer&) = delete;
    PageComposer& operator=(const PageComposer&) = delete;

    void PrintFile(const platform::FoundEntry& found);
    // Whether any file of the run ended with "Read error on data -- file closed.".
    bool ReadErrorSeen() const { return readErrorSeen; }

private:
    enum class Step : uint8_t { Page, Line, EndOfFile };

    bool LineRange() const { return options.lineFrom > 0; }
    bool PageRange() const { return options.pageFrom > 0; }
    Step PageStep();
    Step LineStep();
    Step LayLine();
    void EndOfFileStep();
    void ComposeHeader();
    void SendToPrinter();
    void NumberLine();
    // The lines laid out into the printer's room go to the printer in one hand-off,
    // before any other service call (a record read, a header, the console, the close).
    void HandOff();
    void RecordReadComing() override { HandOff(); }

    const PrintOptions& options;
    platform::Services& os;
    LineReader& reader;
    PageHeader& header;
    platform::Fcb file{};
    uint16_t page = 0;
    uint16_t line = 0;
    int16_t linesOnPage = 0;
    bool printing = false;
    bool noFormFeed = true;      // carries over from file to file
    bool textOnPage = false;     // a text line has been counted since the last header
    bool readErrorSeen = false;
    uint16_t numbered = 0;       // the line number that the number places hold
    uint64_t places = 0;         // the number places, as the low five bytes of a word
    std::array<uint8_t, kLineAreaSize + kLineAreaPadding> lineArea{};
    std::array<uint8_t, kOutputAreaSize> outputArea{};
    size_t outputLength = 0;     // of the header in the output area
    std::span<uint8_t> room{};   // the printer's room lent, empty when none is
    size_t laidOut = 0;          // the bytes of the room laid out and kept for printing
};

}  // namespace print_utility
