// The system's rules for 11-character directory names: the file name parse (29h with
// parse control 0), wildcard matching, and the characters a name may hold. Pure
// functions on the shared records; both platform implementations call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/services.h"

namespace platform {

// 29h, parse control 0. Bit n of existingDrives set means drive n (0 = A:) exists.
// Writes only byte 0 (drive) and bytes 1-11 (name, extension) of the block.
ParseResult ParseFileNameText(std::string_view text, uint32_t existingDrives, Fcb& fcb);

// '?' in the pattern matches any byte; every other byte must be equal.
bool NameMatches(const DirName& pattern, const DirName& name);

// The characters a name or extension may hold: A-Z, 0-9, ! # $ % & ' ( ) - @ ^ _ ` { } ~
// and every byte from 80h up.
bool IsDirNameChar(uint8_t c);

// "readme.txt" -> "README  TXT" when the text is a valid 8.3 name (1-8 name characters,
// optionally a '.' and 1-3 extension characters, all allowed once upper-cased);
// otherwise none.
std::optional<DirName> DirNameFromShortName(std::string_view name83);

}  // namespace platform
