// The progress line of progress_line.h. Writes only to a terminal; a failed write is
// left alone (the line is a courtesy, the document is what counts).
#include "platform/host/printer/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "platform/host/run/file_descriptor.h"

namespace platform::host {
namespace {

void Put(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, text.data(), text.size()); });
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

ProgressLine::ProgressLine(int fd, int64_t pages) : total(pages)
{
    if (pages >= kProgressPages && ::isatty(fd) == 1) {
        this->fd = fd;
        Show(0);
    }
}

ProgressLine::~ProgressLine()
{
    if (fd < 0 || width == 0)
        return;
    // Blanks over the line, then back to its start: every terminal erases so.
    std::array<char, 128> blanks{};
    blanks.fill(' ');
    Put(fd, "\r");
    Put(fd, std::string_view(blanks.data(), width));
    Put(fd, "\r");
}

void ProgressLine::Drawn(int64_t pages)
{
    if (fd >= 0 && pages * 100 / total != hundredth)
        Show(pages);
}

void ProgressLine::Show(int64_t pages)
{
    hundredth = pages * 100 / total;
    std::array<char, 80> line{};
    const int length = std::snprintf(line.data(), line.size(), "\rdrawing the PDF document: page %lld of %lld",
                                     static_cast<long long>(pages), static_cast<long long>(total));
    if (length <= 1)
        return;
    const size_t shown = std::min(static_cast<size_t>(length), line.size() - 1);
    width = shown - 1;  // the CR takes no column
    Put(fd, std::string_view(line.data(), shown));
}

}  // namespace platform::host
