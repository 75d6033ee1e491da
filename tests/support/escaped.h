// Byte strings shown readably in test failures: control bytes, the backslash and bytes
// from 7Fh up as escapes, so both sides of a mismatch can be compared by eye and two
// different byte strings never look alike. Used by every test binary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string Escaped(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\a': out += "\\a"; break;
        case '\f': out += "\\f"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

}  // namespace testing_support
