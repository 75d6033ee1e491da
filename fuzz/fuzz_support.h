// Helpers of the fuzz targets: a failed property stops the run with a message (the
// fuzzer then keeps the input), and the input is taken apart a few bytes at a time.
// Included by the targets in fuzz/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

inline void Check(bool holds, const char* property)
{
    if (holds)
        return;
    std::fputs("property broken: ", stderr);
    std::fputs(property, stderr);
    std::fputs("\n", stderr);
    std::abort();
}

// Reads the fuzzer's bytes front to back; past the end every read gives zeros.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word()
    {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    std::string Bytes(size_t n)
    {
        const size_t take = at < size ? std::min(n, size - at) : 0;
        std::string out(reinterpret_cast<const char*>(data + at), take);
        at += take;
        return out;
    }
    std::string Rest() { return Bytes(size); }
    size_t Left() const { return at < size ? size - at : 0; }
};

}  // namespace fuzzing
