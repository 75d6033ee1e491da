// The text line reader: turns the file being printed into lines, read in 128-byte
// records, with CR and NUL dropped, LF ending a line and 1Ah ending the text. The page
// composer opens each file through it, reads line after line, may hand the last line
// back once, and closes the file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/services.h"

namespace print_utility {

enum class ReaderRequest : uint8_t { OpenText = 0x00, ReadLine = 0x01, PushBackLine = 0x02, CloseText = 0xFF };
enum class ReaderResult : uint8_t { Ok = 0x00, ReadError = 0x10, Unavailable = 0x40, BadRequest = 0x80 };
enum class ReaderState : uint8_t { Closed, Open, Ended };

inline constexpr size_t kRecordSize = 128;
inline constexpr size_t kPushBackSize = 256;

// The operand of a request: the file control block for OpenText and CloseText, the
// destination for ReadLine, the NUL-terminated text for PushBackLine.
struct ReaderOperand {
    platform::Fcb* file = nullptr;
    std::span<uint8_t> line{};
};

// Told before the reader reads a record, which may end the run: the page composer hands
// the lines it has laid out to the printer there.
class BeforeRecordRead {
public:
    virtual void RecordReadComing() = 0;

protected:
    ~BeforeRecordRead() = default;
};

class LineReader {
public:
    explicit LineReader(platform::FileServices& files) : files(files) {}

    // The one told before each record read (none: nobody), until set again.
    void WatchRecordReads(BeforeRecordRead* watcher) { beforeRead = watcher; }

    // The single entry: dispatches the four requests; any other code gives BadRequest.
    ReaderResult Request(ReaderRequest request, ReaderOperand operand);

    ReaderResult OpenText(platform::Fcb& file);
    // Delivers the next line with CR, LF and NUL. A line longer than the destination
    // holds (its size less 3) comes in pieces of that many characters.
    ReaderResult ReadLine(std::span<uint8_t> destination);
    // The next ReadLine delivers this NUL-terminated text again (cut to 256 bytes).
    ReaderResult PushBackLine(const uint8_t* text);
    ReaderResult CloseText(platform::Fcb& file);

    ReaderState State() const { return state; }

private:
    enum class Fetch : uint8_t { Ready, EndOfText, Failed };
    Fetch FetchRecord();
    ReaderResult DeliverPushBack(std::span<uint8_t> destination);
    ReaderResult ScanLine(std::span<uint8_t> destination);
    ReaderResult FinishLine(std::span<uint8_t> destination, size_t length);
    ReaderResult EndText(std::span<uint8_t> destination, size_t length);

    platform::FileServices& files;
    BeforeRecordRead* beforeRead = nullptr;
    ReaderState state = ReaderState::Closed;
    platform::Fcb* file = nullptr;
    uint16_t recordCount = 0;
    bool pushBackPresent = false;
    uint16_t pushBackLength = 0;
    std::array<uint8_t, kPushBackSize> pushBack{};
    // The record and 16 bytes behind it, so that its last bytes can be read as a block.
    std::array<uint8_t, kRecordSize + 16> record{};
    uint16_t recordPosition = 0;
    bool openFailed = false;
    bool textEnded = false;  // a last line without LF was delivered; the next request ends
};

}  // namespace print_utility
