// The zip methods of the DOS archivers of 1989-93, decoded by hand because no library of
// the system decodes them: Shrink (LZW with partial clearing, 9- to 13-bit codes, an
// 8,192-code table), Reduce (an LZ stage with a DLE escape and a window of up to 4 KiB
// behind a stage of follower sets) and Implode (an LZ stage in a 4 or 8 KiB window coded
// by 2 or 3 Shannon-Fano trees). Each reads its raw data forward a block at a time from
// the zip reader and decodes only as far as it is asked; the memory is each decoder's
// own fixed tables. Where a stream leaves a choice open (a match reaching before the
// first byte, a control code of Shrink other than 1 and 2) the decoders do as Info-ZIP's
// unzip does, so that a member's bytes are those it extracts.
#include <algorithm>
#include <array>

#include "platform/host/drives/archives/zip_methods.h"

namespace platform::host {
namespace {

// The raw data as bits, least significant first, pulled from the feed a block at a
// time. Past the data's end zero bits are given, counted, so that a decoder may look
// ahead over the end; taking one of them is data that ends too early.
class BitInput {
public:
    void Start(RawFeed& from)
    {
        feed = &from;
        position = length = 0;
        bits = 0;
        count = 0;
        padBits = 0;
        ended = false;
        failure = 0;
    }
    // At least `n` (at most 56) bits in hand.
    void Need(unsigned n)
    {
        while (count < n)
            AddByte();
    }
    uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1)); }
    void Drop(unsigned n)
    {
        bits >>= n;
        count -= n;
    }
    uint32_t Get(unsigned n)
    {
        Need(n);
        const uint32_t value = Peek(n);
        Drop(n);
        return value;
    }
    // The bits of the data in hand but not taken (none of the zero bits past its end).
    unsigned RealBits() const { return count > padBits ? count - padBits : 0; }
    // A bit past the data's end was taken: the failure the feed gave, else damage.
    bool Overrun() const { return count < padBits; }
    ptrdiff_t Failure() const { return failure != 0 ? failure : ZipMethodDecoder::kDamaged; }
    // The bits in hand beyond a byte boundary (to drop to reach the next whole byte).
    unsigned Unaligned() const { return count % 8; }
    // The feed failed (as opposed to ending).
    bool FeedFailed() const { return failure != 0; }

private:
    void AddByte()
    {
        if (position == length)
            Refill();
        uint8_t byte = 0;
        if (position < length)
            byte = buffer[position++];
        else
            padBits += 8;
        bits |= static_cast<uint64_t>(byte) << count;
        count += 8;
    }
    void Refill()
    {
        position = length = 0;
        if (ended)
            return;
        const ptrdiff_t got = feed->Pull(buffer);
        if (got <= 0) {
            ended = true;
            failure = got;
            return;
        }
        length = static_cast<size_t>(got);
    }

    RawFeed* feed = nullptr;
    std::array<uint8_t, 16 * 1024> buffer{};
    size_t position = 0;
    size_t length = 0;
    uint64_t bits = 0;
    unsigned count = 0;
    unsigned padBits = 0;
    bool ended = false;
    ptrdiff_t failure = 0;
};

// The LZ stages' history: the last kBytes of output (a power of two), zero before the
// first byte (a match reaching before the start gives zeros, as unzip gives), and a match
// being copied out.
template <uint32_t kBytes>
class History {
public:
    void Start()
    {
        bytes.fill(0);
        at = 0;
        copyLeft = 0;
    }
    void Put(uint8_t byte) { bytes[at++ & kMask] = byte; }
    void StartCopy(uint32_t distance, uint32_t length)
    {
        copyDistance = distance;
        copyLeft = length;
    }
    bool Copying() const { return copyLeft > 0; }
    // Copies up to `room` bytes of the match into `out` (and the history): their count.
    size_t Copy(uint8_t* out, size_t room)
    {
        const size_t n = std::min<size_t>(room, copyLeft);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t byte = bytes[(at - copyDistance) & kMask];
            bytes[at++ & kMask] = byte;
            out[i] = byte;
        }
        copyLeft -= static_cast<uint32_t>(n);
        return n;
    }

private:
    static constexpr uint32_t kMask = kBytes - 1;
    std::array<uint8_t, kBytes> bytes{};
    uint32_t at = 0;
    uint32_t copyDistance = 1;
    uint32_t copyLeft = 0;
};

// ---- Shrink (method 1) -------------------------------------------------------------

class ShrinkDecoder final : public ZipMethodDecoder {
public:
    bool Start(RawFeed& feed, uint32_t, uint64_t) override
    {
        input.Start(feed);
        for (uint32_t code = 0; code < kFirstFree; ++code)
            parent[code] = kLiteral;
        for (uint32_t code = kFirstFree; code < kCodes; ++code)
            parent[code] = kFree;
        for (uint32_t code = 0; code < 256; ++code)
            suffix[code] = static_cast<uint8_t>(code);
        codeSize = 9;
        lastFree = kControl;
        previous = kNone;
        firstByte = 0;
        pendingFrom = pendingTo = 0;
        ended = false;
        return true;
    }

    ptrdiff_t Decode(std::span<uint8_t> out) override
    {
        size_t n = 0;
        while (n < out.size()) {
            if (pendingFrom < pendingTo) {
                const size_t take = std::min<size_t>(out.size() - n, pendingTo - pendingFrom);
                std::copy_n(stack.begin() + pendingFrom, take, out.begin() + static_cast<ptrdiff_t>(n));
                pendingFrom += take;
                n += take;
                continue;
            }
            if (ended)
                break;
            const ptrdiff_t step = Step();
            if (step < 0)
                return step;
        }
        return static_cast<ptrdiff_t>(n);
    }

private:
    static constexpr uint32_t kCodes = 8192;
    static constexpr uint32_t kControl = 256;
    static constexpr uint32_t kFirstFree = 257;
    static constexpr uint16_t kLiteral = 0xFFFE;  // the parent of a byte's own code
    static constexpr uint16_t kFree = 0xFFFF;
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    // Reads one code: the data's end (fewer bits left than a code), a control code, or a
    // code whose string goes onto the stack.
    ptrdiff_t Step()
    {
        input.Need(codeSize);
        if (input.RealBits() < codeSize) {
            if (input.FeedFailed())
                return input.Failure();
            ended = true;
            return 0;
        }
        const uint32_t code = input.Get(codeSize);
        if (code == kControl)
            return Control();
        return previous == kNone ? First(code) : Expand(code);
    }

    ptrdiff_t Control()
    {
        input.Need(codeSize);
        if (input.RealBits() < codeSize)
            return input.Failure();
        const uint32_t what = input.Get(codeSize);
        if (what == 1) {
            if (++codeSize > 13)
                return kDamaged;
        } else if (what == 2) {
            PartialClear();
        }
        // Any other control code is passed over, as unzip passes it over.
        return 0;
    }

    ptrdiff_t First(uint32_t code)
    {
        if (code >= 256)
            return kDamaged;
        stack[0] = static_cast<uint8_t>(code);
        pendingFrom = 0;
        pendingTo = 1;
        previous = code;
        firstByte = static_cast<uint8_t>(code);
        return 0;
    }

    // The string of `code` onto the stack (backwards from its end), then the new code:
    // the previous string and this one's first byte, at the lowest free code above the
    // last one given. A code not yet defined is the one about to be (the previous string
    // and its own first byte).
    ptrdiff_t Expand(uint32_t code)
    {
        size_t top = stack.size();
        uint32_t walk = code;
        if (parent[walk] == kFree) {
            stack[--top] = firstByte;
            walk = previous;
        }
        while (parent[walk] != kLiteral) {
            if (parent[walk] == kFree || top == 1)
                return kDamaged;
            stack[--top] = suffix[walk];
            walk = parent[walk];
        }
        stack[--top] = static_cast<uint8_t>(walk);
        firstByte = static_cast<uint8_t>(walk);
        pendingFrom = top;
        pendingTo = stack.size();
        uint32_t next = lastFree + 1;
        while (next < kCodes && parent[next] != kFree)
            ++next;
        // A full table is damage, as for unzip: the compressor clears before it fills.
        if (next >= kCodes)
            return kDamaged;
        lastFree = next;
        parent[next] = static_cast<uint16_t>(previous);
        suffix[next] = firstByte;
        previous = code;
        return 0;
    }

    // Frees every code no other code has as its prefix; the search for a free code
    // starts again at the lowest.
    void PartialClear()
    {
        std::array<bool, kCodes> hasChild{};
        for (uint32_t code = kFirstFree; code < kCodes; ++code)
            if (parent[code] != kFree && parent[code] >= kFirstFree && parent[code] < kCodes)
                hasChild[parent[code]] = true;
        for (uint32_t code = kFirstFree; code < kCodes; ++code)
            if (!hasChild[code])
                parent[code] = kFree;
        lastFree = kControl;
    }

    BitInput input;
    std::array<uint16_t, kCodes> parent{};
    std::array<uint8_t, kCodes> suffix{};
    std::array<uint8_t, kCodes> stack{};  // a code's string, written backwards from the end
    unsigned codeSize = 9;
    uint32_t lastFree = kControl;
    uint32_t previous = kNone;
    uint8_t firstByte = 0;
    size_t pendingFrom = 0;
    size_t pendingTo = 0;
    bool ended = false;
};

// ---- Reduce (methods 2-5) ----------------------------------------------------------

class ReduceDecoder final : public ZipMethodDecoder {
public:
    explicit ReduceDecoder(unsigned factor) : factor(factor) {}

    bool Start(RawFeed& feed, uint32_t, uint64_t size) override
    {
        input.Start(feed);
        history.Start();
        left = size;
        setsRead = false;
        last = 0;
        state = State::Plain;
        return true;
    }

    ptrdiff_t Decode(std::span<uint8_t> out) override
    {
        if (!setsRead) {
            if (!ReadSets())
                return input.Failure();
            setsRead = true;
        }
        size_t n = 0;
        while (n < out.size() && left > 0) {
            if (history.Copying()) {
                const size_t room = static_cast<size_t>(std::min<uint64_t>(out.size() - n, left));
                const size_t got = history.Copy(out.data() + n, room);
                n += got;
                left -= got;
                continue;
            }
            const int byte = NextByte();
            if (byte < 0)
                return byte == -1 ? kDamaged : input.Failure();
            if (Expand(static_cast<uint8_t>(byte), out[n])) {
                ++n;
                --left;
            }
        }
        return static_cast<ptrdiff_t>(n);
    }

private:
    static constexpr uint8_t kDle = 144;
    enum class State : uint8_t { Plain, Escaped, LongLength, Distance };

    // The follower sets, for the bytes 255 down to 0: a 6-bit count, then that many bytes.
    bool ReadSets()
    {
        for (int byte = 255; byte >= 0; --byte) {
            const uint32_t count = input.Get(6);
            if (count > 32)
                return false;
            setLength[byte] = static_cast<uint8_t>(count);
            for (uint32_t i = 0; i < count; ++i)
                sets[byte][i] = static_cast<uint8_t>(input.Get(8));
        }
        return !input.Overrun();
    }

    // The bits that index a follower set of `count` bytes: at least one.
    static unsigned IndexBits(unsigned count)
    {
        unsigned bits = 1;
        while ((1u << bits) < count)
            ++bits;
        return bits;
    }

    // The next byte of the LZ stage: a follower of the byte before it, or a plain one;
    // -1 for damage, -2 for data that ends early.
    int NextByte()
    {
        const unsigned count = setLength[last];
        uint32_t byte = 0;
        if (count == 0 || input.Get(1) == 1) {
            byte = input.Get(8);
        } else {
            const uint32_t index = input.Get(IndexBits(count));
            if (index >= count)
                return -1;
            byte = sets[last][index];
        }
        if (input.Overrun())
            return -2;
        last = static_cast<uint8_t>(byte);
        return static_cast<int>(byte);
    }

    // One byte of the LZ stage: true when it gives a byte (into `out`); a match starts
    // the copy instead.
    bool Expand(uint8_t byte, uint8_t& out)
    {
        const unsigned lengthMask = 0x7Fu >> (factor - 1);
        switch (state) {
        case State::Plain:
            if (byte != kDle)
                return Emit(byte, out);
            state = State::Escaped;
            return false;
        case State::Escaped:
            if (byte == 0) {
                state = State::Plain;
                return Emit(kDle, out);
            }
            escape = byte;
            length = byte & lengthMask;
            state = length == lengthMask ? State::LongLength : State::Distance;
            return false;
        case State::LongLength:
            length += byte;
            state = State::Distance;
            return false;
        case State::Distance:
            history.StartCopy(((static_cast<uint32_t>(escape) >> (8 - factor)) << 8) + byte + 1, length + 3);
            state = State::Plain;
            return false;
        }
        return false;
    }

    bool Emit(uint8_t byte, uint8_t& out)
    {
        history.Put(byte);
        out = byte;
        return true;
    }

    const unsigned factor;
    BitInput input;
    History<4096> history;
    std::array<std::array<uint8_t, 32>, 256> sets{};
    std::array<uint8_t, 256> setLength{};
    uint64_t left = 0;
    bool setsRead = false;
    uint8_t last = 0;
    State state = State::Plain;
    uint8_t escape = 0;
    uint32_t length = 0;
};

// ---- Implode (method 6) ------------------------------------------------------------

// A prefix code as its code lengths give it (0: a value without a code), canonical: the
// shorter codes first, within a length the lower values first, each code sent from its
// first bit. Implode's Shannon-Fano trees are the complements of these codes, so their
// bits are inverted before they are looked up. Decoded through a table of the first
// kFastBits bits, and bit by bit past them.
template <size_t kValues>
class PrefixCode {
public:
    enum class Bits : uint8_t { AsSent, Inverted };
    explicit PrefixCode(Bits bits) : inverted(bits == Bits::Inverted) {}

    // False for lengths that make no code: more codes than the lengths hold, or fewer
    // (unless the longest is one bit, or there is no code at all, which unzip takes too).
    bool Build(std::span<const uint8_t> lengths)
    {
        count.fill(0);
        for (const uint8_t length : lengths)
            ++count[length];
        int open = 1;
        unsigned longest = 0;
        for (unsigned length = 1; length <= kMaxBits; ++length) {
            open = open * 2 - count[length];
            if (open < 0)
                return false;
            if (count[length] != 0)
                longest = length;
        }
        if (open > 0 && longest > 1)
            return false;
        std::array<uint16_t, kMaxBits + 2> offset{};
        for (unsigned length = 1; length <= kMaxBits; ++length)
            offset[length + 1] = static_cast<uint16_t>(offset[length] + count[length]);
        for (size_t value = 0; value < lengths.size(); ++value)
            if (lengths[value] != 0)
                symbol[offset[lengths[value]]++] = static_cast<uint16_t>(value);
        fast.fill(0);
        uint32_t code = 0;
        size_t index = 0;
        for (unsigned length = 1; length <= kMaxBits; ++length, code <<= 1) {
            for (unsigned i = 0; i < count[length]; ++i, ++code, ++index) {
                if (length > kFastBits)
                    continue;
                uint32_t reversed = 0;
                for (unsigned b = 0; b < length; ++b)
                    reversed |= ((code >> b) & 1u) << (length - 1 - b);
                for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << length)
                    fast[fill] = static_cast<uint16_t>((symbol[index] << 5) | length);
            }
        }
        return true;
    }

    // The next value, or -1 for bits that are no code.
    int Decode(BitInput& input) const
    {
        input.Need(kMaxBits);
        uint32_t bits = input.Peek(kMaxBits);
        if (inverted)
            bits = ~bits & ((1u << kMaxBits) - 1);
        if (const uint16_t entry = fast[bits & ((1u << kFastBits) - 1)]; entry != 0) {
            input.Drop(entry & 31u);
            return entry >> 5;
        }
        int code = 0;
        int first = 0;
        int index = 0;
        for (unsigned length = 1; length <= kMaxBits; ++length) {
            code |= static_cast<int>((bits >> (length - 1)) & 1u);
            const int n = count[length];
            if (code - first < n) {
                input.Drop(length);
                return symbol[static_cast<size_t>(index + code - first)];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr unsigned kMaxBits = 16;
    static constexpr unsigned kFastBits = 10;
    bool inverted;
    std::array<uint16_t, kMaxBits + 1> count{};
    std::array<uint16_t, kValues> symbol{};
    std::array<uint16_t, 1u << kFastBits> fast{};  // value << 5 | length; 0: longer
};

class ImplodeDecoder final : public ZipMethodDecoder {
public:
    bool Start(RawFeed& feed, uint32_t flag, uint64_t size) override
    {
        input.Start(feed);
        history.Start();
        left = size;
        bigWindow = (flag & 0x02) != 0;
        literalTree = (flag & 0x04) != 0;
        treesRead = false;
        return true;
    }

    ptrdiff_t Decode(std::span<uint8_t> out) override
    {
        if (!treesRead) {
            if ((literalTree && !ReadTree(literals, 256)) || !ReadTree(lengths, 64) || !ReadTree(distances, 64))
                return input.Overrun() ? input.Failure() : kDamaged;
            treesRead = true;
        }
        size_t n = 0;
        while (n < out.size() && left > 0) {
            if (history.Copying()) {
                const size_t room = static_cast<size_t>(std::min<uint64_t>(out.size() - n, left));
                const size_t got = history.Copy(out.data() + n, room);
                n += got;
                left -= got;
                continue;
            }
            const int literal = Step();
            if (literal == -1)
                return kDamaged;
            if (input.Overrun())
                return input.Failure();
            if (literal >= 0) {
                history.Put(static_cast<uint8_t>(literal));
                out[n++] = static_cast<uint8_t>(literal);
                --left;
            }
        }
        return static_cast<ptrdiff_t>(n);
    }

private:
    // A tree as stored: a byte giving the count of bytes after it less one, then bytes of
    // a length less one (low 4 bits) for the next count less one (high 4 bits) values.
    bool ReadTree(PrefixCode<256>& tree, size_t values)
    {
        std::array<uint8_t, 256> bitLengths{};
        const uint32_t bytes = input.Get(8) + 1;
        size_t filled = 0;
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t byte = input.Get(8);
            const size_t run = (byte >> 4) + 1;
            if (filled + run > values)
                return false;
            const auto length = static_cast<uint8_t>((byte & 15) + 1);
            std::fill_n(bitLengths.begin() + static_cast<ptrdiff_t>(filled), run, length);
            filled += run;
        }
        return !input.Overrun() && filled == values && tree.Build(std::span(bitLengths).first(values));
    }

    // One literal (its value) or match (started, -2); -1 for a code no tree holds.
    int Step()
    {
        if (input.Get(1) == 1)
            return literalTree ? literals.Decode(input) : static_cast<int>(input.Get(8));
        const unsigned lowBits = bigWindow ? 7 : 6;
        const uint32_t low = input.Get(lowBits);
        const int high = distances.Decode(input);
        int length = lengths.Decode(input);
        if (high < 0 || length < 0)
            return -1;
        if (length == 63)
            length += static_cast<int>(input.Get(8));
        const uint32_t distance = ((static_cast<uint32_t>(high) << lowBits) | low) + 1;
        history.StartCopy(distance, static_cast<uint32_t>(length) + (literalTree ? 3 : 2));
        return -2;
    }

    BitInput input;
    History<8192> history;
    PrefixCode<256> literals{PrefixCode<256>::Bits::Inverted};
    PrefixCode<256> lengths{PrefixCode<256>::Bits::Inverted};
    PrefixCode<256> distances{PrefixCode<256>::Bits::Inverted};
    uint64_t left = 0;
    bool bigWindow = false;
    bool literalTree = false;
    bool treesRead = false;
};

// ---- Deflate64 (method 9) ----------------------------------------------------------

// Deflate with a 64 KiB window: length code 285 takes 16 extra bits on a base of 3, and
// distance codes 30 and 31 reach 32,769 and 49,153 with 14 extra bits. zlib decodes
// only Deflate's 32 KiB, so this is done here too, stored, fixed and dynamic blocks.
class Deflate64Decoder final : public ZipMethodDecoder {
public:
    bool Start(RawFeed& feed, uint32_t, uint64_t) override
    {
        input.Start(feed);
        history.Start();
        state = State::Header;
        return true;
    }

    ptrdiff_t Decode(std::span<uint8_t> out) override
    {
        size_t n = 0;
        while (n < out.size()) {
            if (history.Copying()) {
                n += history.Copy(out.data() + n, out.size() - n);
                continue;
            }
            if (state == State::End)
                break;
            if (state == State::Stored) {
                if (storedLeft == 0) {
                    state = last ? State::End : State::Header;
                    continue;
                }
                const uint8_t byte = static_cast<uint8_t>(input.Get(8));
                if (input.Overrun())
                    return input.Failure();
                --storedLeft;
                history.Put(byte);
                out[n++] = byte;
                continue;
            }
            const int literal = state == State::Header ? (BlockHeader() ? -2 : -1) : Symbol();
            if (literal == -1)
                return input.Overrun() ? input.Failure() : kDamaged;
            if (input.Overrun())
                return input.Failure();
            if (literal >= 0) {
                history.Put(static_cast<uint8_t>(literal));
                out[n++] = static_cast<uint8_t>(literal);
            }
        }
        return static_cast<ptrdiff_t>(n);
    }

private:
    enum class State : uint8_t { Header, Stored, Codes, End };

    bool BlockHeader()
    {
        last = input.Get(1) == 1;
        switch (input.Get(2)) {
        case 0: {
            input.Drop(input.Unaligned());
            const uint32_t length = input.Get(16);
            const uint32_t complement = input.Get(16);
            if ((length ^ 0xFFFF) != complement)
                return false;
            storedLeft = length;
            state = State::Stored;
            return true;
        }
        case 1: return FixedCodes();
        case 2: return DynamicCodes();
        default: return false;
        }
    }

    bool FixedCodes()
    {
        std::array<uint8_t, 288 + 32> lengths{};
        std::fill_n(lengths.begin(), 144, 8);
        std::fill_n(lengths.begin() + 144, 112, 9);
        std::fill_n(lengths.begin() + 256, 24, 7);
        std::fill_n(lengths.begin() + 280, 8, 8);
        std::fill_n(lengths.begin() + 288, 32, 5);
        return UseCodes(std::span(lengths).first(288), std::span(lengths).subspan(288));
    }

    bool DynamicCodes()
    {
        static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
        const uint32_t literals = input.Get(5) + 257;
        const uint32_t distances = input.Get(5) + 1;
        const uint32_t lengthCodes = input.Get(4) + 4;
        if (literals > 286)
            return false;
        std::array<uint8_t, 19> codeLengths{};
        for (uint32_t i = 0; i < lengthCodes; ++i)
            codeLengths[kOrder[i]] = static_cast<uint8_t>(input.Get(3));
        PrefixCode<19> lengthCode(PrefixCode<19>::Bits::AsSent);
        if (input.Overrun() || !lengthCode.Build(codeLengths))
            return false;
        std::array<uint8_t, 288 + 32> lengths{};
        for (uint32_t i = 0; i < literals + distances;) {
            const int symbol = lengthCode.Decode(input);
            if (symbol < 0 || input.Overrun())
                return false;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint32_t repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + input.Get(2);
            } else {
                repeat = symbol == 17 ? 3 + input.Get(3) : 11 + input.Get(7);
            }
            if (i + repeat > literals + distances)
                return false;
            std::fill_n(lengths.begin() + i, repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0)
            return false;
        return UseCodes(std::span(lengths).first(literals), std::span(lengths).subspan(literals, distances));
    }

    bool UseCodes(std::span<const uint8_t> literalLengths, std::span<const uint8_t> distanceLengths)
    {
        if (!literalCode.Build(literalLengths) || !distanceCode.Build(distanceLengths))
            return false;
        state = State::Codes;
        return true;
    }

    // One literal (its value), a match (started, -2) or the block's end (-2); -1 for
    // damage.
    int Symbol()
    {
        static constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                                 15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                                 67, 83, 99, 115, 131, 163, 195, 227, 3};
        static constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
        static constexpr std::array<uint16_t, 32> kDistanceBase = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
            257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
        const int symbol = literalCode.Decode(input);
        if (symbol < 0 || symbol > 285)
            return -1;
        if (symbol < 256)
            return symbol;
        if (symbol == 256) {
            state = last ? State::End : State::Header;
            return -2;
        }
        const size_t l = static_cast<size_t>(symbol - 257);
        const uint32_t length = kLengthBase[l] + input.Get(kLengthExtra[l]);
        const int d = distanceCode.Decode(input);
        if (d < 0)
            return -1;
        const unsigned extra = d < 4 ? 0 : static_cast<unsigned>(d / 2 - 1);
        const uint32_t distance = kDistanceBase[static_cast<size_t>(d)] + input.Get(extra);
        history.StartCopy(distance, length);
        return -2;
    }

    BitInput input;
    History<65536> history;
    PrefixCode<288> literalCode{PrefixCode<288>::Bits::AsSent};
    PrefixCode<32> distanceCode{PrefixCode<32>::Bits::AsSent};
    State state = State::Header;
    bool last = false;
    uint32_t storedLeft = 0;
};

}  // namespace

std::unique_ptr<ZipMethodDecoder> MakeShrinkDecoder() { return std::make_unique<ShrinkDecoder>(); }

std::unique_ptr<ZipMethodDecoder> MakeReduceDecoder(unsigned factor)
{
    return factor >= 1 && factor <= 4 ? std::make_unique<ReduceDecoder>(factor) : nullptr;
}

std::unique_ptr<ZipMethodDecoder> MakeImplodeDecoder() { return std::make_unique<ImplodeDecoder>(); }

std::unique_ptr<ZipMethodDecoder> MakeDeflate64Decoder() { return std::make_unique<Deflate64Decoder>(); }

}  // namespace platform::host
