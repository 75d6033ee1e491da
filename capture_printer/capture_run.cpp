// The run of capture_run.h. The captures pass through one buffer into the store, so the
// run's memory is the same for a capture of any length; the PDF printer then draws the
// pages one sheet at a time.
#include "capture_printer/capture_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/names/code_page.h"
#include "platform/host/printer/pdf_printer.h"
#include "platform/host/run/file_descriptor.h"
#include "platform/host/run/host_run.h"

namespace capture_printer {
namespace {

using platform::host::FileDescriptor;
using platform::host::RetryOnInterrupt;
using platform::host::Shortenable;

constexpr const char* kProgram = "zdos-print";

int Fail(std::string_view name, std::string_view what, int error)
{
    if (error != 0)
        platform::host::WriteErrorLine(2, kProgram, {Shortenable(name), ": ", what, ": ", std::strerror(error)});
    else
        platform::host::WriteErrorLine(2, kProgram, {Shortenable(name), ": ", what});
    return 1;
}

bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, data, length); });
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

enum class Copied : uint8_t { Done, ReadFailed, StoreFailed };

// Copies one capture into the store, counting its pages on the way.
Copied CopyCapture(int from, platform::host::PdfPrinter& printer, std::array<uint8_t, 65536>& buffer, int64_t& total,
                   int& error)
{
    for (;;) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(from, buffer.data(), buffer.size()); });
        if (n < 0) {
            error = errno;
            return Copied::ReadFailed;
        }
        if (n == 0)
            return Copied::Done;
        if (!WriteAll(printer.Store(), buffer.data(), static_cast<size_t>(n))) {
            error = errno;
            return Copied::StoreFailed;
        }
        printer.Stored(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        total += n;
    }
}

// The finished document of a device or FIFO (standard output on a pipe or terminal),
// sent to it.
bool Send(const FileDescriptor& document, const std::string& path, std::array<uint8_t, 65536>& buffer, int& error)
{
    const FileDescriptor to(RetryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }));
    if (!to) {
        error = errno;
        return false;
    }
    for (;;) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(document.Get(), buffer.data(), buffer.size()); });
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            return n == 0;
        }
        if (!WriteAll(to.Get(), buffer.data(), static_cast<size_t>(n))) {
            error = errno;
            return false;
        }
    }
}

}  // namespace

int PrintCaptures(const CaptureOptions& options)
{
    platform::host::CodePage page;
    page.Load(options.codePage);
    const bool toOutput = options.output == "-";
    const std::string path = toOutput ? "/dev/stdout" : options.output;
    const std::string_view shown = toOutput ? "standard output" : std::string_view(options.output);
    platform::host::PdfPrinter printer(options.pdf, &page, path);
    std::string_view what;
    int error = 0;
    if (!printer.Open(what, error))
        return Fail(shown, what, error);
    static std::array<uint8_t, 65536> buffer;
    int status = 0;
    int64_t total = 0;
    const std::vector<std::string> standardInput = {"-"};
    for (const std::string& capture : options.captures.empty() ? standardInput : options.captures) {
        const bool fromInput = capture == "-";
        const std::string_view name = fromInput ? "standard input" : std::string_view(capture);
        FileDescriptor file;
        if (!fromInput) {
            file.Reset(RetryOnInterrupt([&] { return ::open(capture.c_str(), O_RDONLY | O_CLOEXEC); }));
            if (!file) {
                status = Fail(name, "cannot open", errno);
                continue;
            }
        }
        const Copied copied = CopyCapture(fromInput ? 0 : file.Get(), printer, buffer, total, error);
        if (copied == Copied::ReadFailed)
            status = Fail(name, "cannot read", error);
        if (copied == Copied::StoreFailed)
            return Fail(shown, "cannot keep the printout to draw it", error);
    }
    if (total == 0)
        return Fail(shown, "not written: the captures hold no bytes", 0);
    platform::host::PdfOutcome outcome = printer.Render();
    if (!outcome.what.empty())
        return Fail(shown, outcome.what, outcome.error);
    if (outcome.document && !Send(outcome.document, path, buffer, error))
        return Fail(shown, "cannot write", error);
    return status;
}

}  // namespace capture_printer
