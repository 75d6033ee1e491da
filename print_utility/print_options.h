// The print utility's settings, as the control arguments leave them: lines per page,
// width, line range, page range, the form feed at the end and line numbers. The command
// line fills one record per run; the page composer reads it.
#pragma once

#include <cstdint>

namespace print_utility {

struct PrintOptions {
    uint16_t linesPerPage = 60;   // compared as a signed number
    uint16_t width = 96;          // compared as a signed number
    uint16_t lineFrom = 0;        // 0: no line range
    uint16_t lineTo = 0xFFFF;
    uint16_t pageFrom = 0;        // 0: no page range
    uint16_t pageTo = 0xFFFF;
    bool formFeedAtEnd = true;
    bool lineNumbers = true;
};

}  // namespace print_utility
