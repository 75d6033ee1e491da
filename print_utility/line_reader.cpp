// The line reader's requests and its record-by-record scan of the text. The page
// composer is its only caller; the record buffer is the platform's transfer address
// while a file is open.
#include "print_utility/line_reader.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace print_utility {
namespace {

constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEndOfText = 0x1A;

#if defined(__SSE2__)
// The longest line whose text, CR, LF and NUL fit in one block of 16 bytes.
constexpr size_t kShortLine = 13;
// Windows of 16 bytes at 16 - length: the text's bytes kept, and CR, LF, NUL behind them.
constexpr std::array<uint8_t, 32> kKeep = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<uint8_t, 32> kEnd = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kCarriageReturn, kLineFeed};

// The first `length` bytes of `text` (at most kShortLine), then CR, LF and NUL; the
// bytes behind the NUL become NUL.
__m128i EndShortLine(__m128i text, size_t length)
{
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep.data() + 16 - length));
    const __m128i end = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kEnd.data() + 16 - length));
    return _mm_or_si128(_mm_and_si128(text, keep), end);
}
#endif

}  // namespace

ReaderResult LineReader::Request(ReaderRequest request, ReaderOperand operand)
{
    switch (request) {
    case ReaderRequest::OpenText:
        return operand.file ? OpenText(*operand.file) : ReaderResult::BadRequest;
    case ReaderRequest::ReadLine:
        return ReadLine(operand.line);
    case ReaderRequest::PushBackLine:
        return operand.line.empty() ? ReaderResult::BadRequest : PushBackLine(operand.line.data());
    case ReaderRequest::CloseText:
        return operand.file ? CloseText(*operand.file) : ReaderResult::BadRequest;
    }
    return ReaderResult::BadRequest;
}

ReaderResult LineReader::OpenText(platform::Fcb& fcb)
{
    if (state != ReaderState::Closed)
        return ReaderResult::Unavailable;
    files.SetTransferAddress(std::span<uint8_t>(record).first(kRecordSize));
    recordPosition = 0;
    recordCount = 0;
    pushBackPresent = false;
    textEnded = false;
    file = &fcb;
    // A file that cannot be opened is reported by the first ReadLine as a read error, so
    // the print job says so instead of printing an empty file.
    openFailed = files.Open(fcb) != platform::FileResult::Done;
    state = ReaderState::Open;
    return ReaderResult::Ok;
}

ReaderResult LineReader::CloseText(platform::Fcb& fcb)
{
    if (state == ReaderState::Closed)
        return ReaderResult::Unavailable;
    (void)files.Close(fcb);
    state = ReaderState::Closed;
    return ReaderResult::Ok;
}

ReaderResult LineReader::PushBackLine(const uint8_t* text)
{
    size_t length = 0;
    while (length < pushBack.size() - 1 && text[length] != 0) {
        pushBack[length] = text[length];
        ++length;
    }
    pushBack[length] = 0;
    pushBackLength = static_cast<uint16_t>(length + 1);
    pushBackPresent = true;
    return ReaderResult::Ok;
}

LineReader::Fetch LineReader::FetchRecord()
{
    if (beforeRead != nullptr)
        beforeRead->RecordReadComing();
    const platform::RecordRead answer = files.ReadSequential(*file);
    recordPosition = 0;
    switch (answer) {
    case platform::RecordRead::Full:
        recordCount = kRecordSize;
        return Fetch::Ready;
    case platform::RecordRead::EndOfFile:
        return Fetch::EndOfText;
    case platform::RecordRead::ReadFailure:
    case platform::RecordRead::DiskError:
        return Fetch::Failed;
    case platform::RecordRead::Partial:
        break;
    }
    // A partial record is filled up with NUL bytes: only the bytes up to its last
    // non-NUL byte count, and a record of NUL bytes only counts nothing.
    uint16_t count = kRecordSize;
    while (count > 0 && record[count - 1] == 0)
        --count;
    recordCount = count;
    return Fetch::Ready;
}

ReaderResult LineReader::FinishLine(std::span<uint8_t> destination, size_t length)
{
#if defined(__SSE2__)
    // A short line gets its CR, LF and NUL in one store of its first 16 bytes with its
    // text, so that the fitter's first load of the line is answered from that store
    // (a load that spans the text's store and three byte stores waits for all of them).
    if (length <= kShortLine && destination.size() >= 16) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination.data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination.data()), EndShortLine(text, length));
        return ReaderResult::Ok;
    }
#endif
    destination[length] = kCarriageReturn;
    destination[length + 1] = kLineFeed;
    destination[length + 2] = 0;
    return ReaderResult::Ok;
}

ReaderResult LineReader::EndText(std::span<uint8_t> destination, size_t length)
{
    // A last line without its LF still holds text: deliver it, and end at the next request.
    if (length > 0) {
        textEnded = true;
        return FinishLine(destination, length);
    }
    state = ReaderState::Ended;
    return ReaderResult::Unavailable;
}

ReaderResult LineReader::DeliverPushBack(std::span<uint8_t> destination)
{
    pushBackPresent = false;
    const size_t length = pushBackLength < destination.size() ? pushBackLength : destination.size();
    for (size_t i = 0; i < length; ++i)
        destination[i] = pushBack[i];
    if (length > 0)
        destination[length - 1] = 0;
    return ReaderResult::Ok;
}

ReaderResult LineReader::ReadLine(std::span<uint8_t> destination)
{
    if (state != ReaderState::Open) {
        state = ReaderState::Ended;
        return ReaderResult::Unavailable;
    }
    if (pushBackPresent)
        return DeliverPushBack(destination);
    if (openFailed) {
        state = ReaderState::Ended;
        return ReaderResult::ReadError;
    }
    if (textEnded || destination.size() < 4) {
        state = ReaderState::Ended;
        return ReaderResult::Unavailable;
    }
    return ScanLine(destination);
}

namespace {

// The bytes that a line keeps: everything but LF, CR, NUL and 1Ah.
constexpr std::array<bool, 256> kKept = [] {
    std::array<bool, 256> kept{};
    for (auto& k : kept)
        k = true;
    kept[kLineFeed] = kept[kCarriageReturn] = kept[0] = kept[kEndOfText] = false;
    return kept;
}();

bool Kept(uint8_t c) { return kKept[c]; }

// Copies the kept bytes of [from, to) to `line`, up to the first byte that is not kept,
// and returns its place (or `to`). `room` is what the line may take: blocks of 16 bytes
// are stored whole while the line has room for them, and only the kept ones count.
// `bytes` is readable 16 bytes past `to`.
size_t CopyKept(const uint8_t* bytes, size_t from, size_t to, uint8_t* line, size_t room)
{
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8(kLineFeed);
    const __m128i carriageReturn = _mm_set1_epi8(kCarriageReturn);
    const __m128i endOfText = _mm_set1_epi8(kEndOfText);
    const __m128i nul = _mm_setzero_si128();
    while (from < to && room >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lineFeed), _mm_cmpeq_epi8(v, carriageReturn)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, endOfText), _mm_cmpeq_epi8(v, nul)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (to - from < 16)
            mask |= ~0u << (to - from);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line), v);
        // A whole block of kept bytes moves on by a constant 16, so that the next load
        // does not wait for this block's mask.
        if (mask == 0) {
            from += 16;
            line += 16;
            room -= 16;
            continue;
        }
        return from + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    while (from < to && Kept(bytes[from])) {
        *line++ = bytes[from++];
    }
    return from;
}

}  // namespace

ReaderResult LineReader::ScanLine(std::span<uint8_t> destination)
{
#if defined(__SSE2__)
    // A line that ends (LF, or CR with its LF) within the next 16 bytes of the record,
    // after at most kShortLine kept bytes, is taken in one step and stored with its end
    // in one block, as the loop below would deliver it.
    if (recordCount > 0 && destination.size() >= 16) {
        const size_t position = recordPosition;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record.data() + position));
        const auto lineFeeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(kLineFeed))));
        const auto returns =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCarriageReturn))));
        const auto others = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kEndOfText)), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
        const unsigned inRecord = recordCount >= 16 ? 0xFFFFu : (1u << recordCount) - 1;
        const unsigned lineFeedsIn = lineFeeds & inRecord;
        const unsigned stops = (lineFeeds | returns | others) & inRecord;
        const unsigned at = static_cast<unsigned>(__builtin_ctz(stops | 0x10000u));
        unsigned taken = 0;
        if (at <= kShortLine && ((lineFeedsIn >> at) & 1u) != 0)
            taken = at + 1;
        else if (at <= kShortLine && ((returns >> at) & 1u) != 0 && ((lineFeedsIn >> (at + 1)) & 1u) != 0)
            taken = at + 2;
        if (taken != 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination.data()), EndShortLine(v, at));
            recordPosition = static_cast<uint16_t>(position + taken);
            recordCount = static_cast<uint16_t>(recordCount - taken);
            return ReaderResult::Ok;
        }
    }
#endif
    const size_t capacity = destination.size() - 3;
    uint8_t* const line = destination.data();
    size_t length = 0;
    for (;;) {
        if (recordCount == 0) {
            const Fetch fetched = FetchRecord();
            if (fetched == Fetch::EndOfText)
                return EndText(destination, length);
            if (fetched == Fetch::Failed) {
                state = ReaderState::Ended;
                return ReaderResult::ReadError;
            }
            continue;
        }
        // The record's place is kept in locals while scanning: stores into the line
        // could otherwise alias the members.
        size_t position = recordPosition;
        const size_t end = position + recordCount;
        // Kept bytes are copied as one run, up to the first byte that is not kept or the
        // end of a full piece (whose next character then begins the next piece).
        static_assert(std::tuple_size_v<decltype(record)> >= kRecordSize + 16, "CopyKept reads 16 bytes past the record");
        const size_t stop = CopyKept(record.data(), position, std::min(end, position + (capacity - length)),
                                     line + length, destination.size() - length);
        length += stop - position;
        position = stop;
        const uint8_t c = position < end ? record[position] : 0;
        if (position < end && Kept(c)) {
            recordPosition = static_cast<uint16_t>(position);
            recordCount = static_cast<uint16_t>(end - position);
            return FinishLine(destination, length);
        }
        if (position == end) {
            recordPosition = static_cast<uint16_t>(position);
            recordCount = 0;
            continue;
        }
        // A CR right before its LF is passed over with it.
        if (c == kCarriageReturn && position + 1 < end && record[position + 1] == kLineFeed)
            ++position;
        recordPosition = static_cast<uint16_t>(position + 1);
        recordCount = static_cast<uint16_t>(end - position - 1);
        if (record[position] == kLineFeed)
            return FinishLine(destination, length);
        if (c == kEndOfText) {
            recordCount = 0;
            return EndText(destination, length);
        }
    }
}

}  // namespace print_utility
