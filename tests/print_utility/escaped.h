// Byte strings shown readably in failure messages: control bytes and bytes from 80h up
// as escapes, so both sides of a mismatch can be compared by eye. Used by every test of
// the print utility.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include "tests/support/escaped.h"

namespace print_utility::testing_support {

using ::testing_support::Escaped;

inline std::string AsString(const uint8_t* nulTerminated)
{
    return std::string(reinterpret_cast<const char*>(nulTerminated));
}

}  // namespace print_utility::testing_support
