// Page composition: prints one file as pages of numbered, laid-out lines, each page
// opened by its header, under the line range or page range of the options, and sends
// the result to the printer. The file selection makes one PageComposer per run and
// calls PrintFile for every file found.
#pragma once

#include <array>
#include <cstdint>

#include "platform/services.h"
#include "print_utility/command_line.h"
#include "print_utility/line_layout.h"
#include "print_utility/line_reader.h"
#include "print_utility/page_header.h"

namespace print_utility {

// 5 number places and a tab, then the line as the reader delivers it.
inline constexpr size_t kLineDestinationSize = kMaxLineCharacters + 3;
inline constexpr size_t kLineAreaSize = kNumberPrefixLength + kLineDestinationSize;
static_assert(kLineAreaSize == 259);
// One laid-out text line, or a header behind its form feed.
inline constexpr size_t kOutputAreaSize = kLaidOutLineBound;
static_assert(kOutputAreaSize >= 1 + (kHeaderLength + 1) * (1 + kMaxContinuationBytes));

class PageComposer {
public:
    PageComposer(const PrintOptions& options, platform::Services& services, LineReader& reader,
                 PageHeader& header)
        : options(options), os(services), reader(reader), header(header) {}

    void PrintFile(const platform::FoundEntry& found);

private:
    enum class Step : uint8_t { Page, Line, EndOfFile };

    bool LineRange() const { return options.lineFrom > 0; }
    bool PageRange() const { return options.pageFrom > 0; }
    Step PageStep();
    Step LineStep();
    Step LayLine(const uint8_t* text);
    void EndOfFileStep();
    void ComposeHeader();
    void SendToPrinter();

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
    std::array<uint8_t, kLineAreaSize> lineArea{};
    std::array<uint8_t, kOutputAreaSize> outputArea{};
};

}  // namespace print_utility
