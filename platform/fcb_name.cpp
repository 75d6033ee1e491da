// The file name parse, wildcard matching and name character rules of fcb_name.h. Takes
// plain text and directory names; the host and in-memory file services call it.
#include "platform/fcb_name.h"

#include <cstddef>

namespace platform {
namespace {

constexpr uint8_t kBlank = 0x20;
constexpr size_t kNameLength = 8;
constexpr size_t kExtensionLength = 3;

bool IsTerminator(uint8_t c)
{
    if (c < 0x20)
        return true;
    constexpr std::string_view kTerminators = ".\"/\\[]:|<>+=;, ";
    return kTerminators.find(static_cast<char>(c)) != std::string_view::npos;
}

uint8_t UpperCase(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool IsLetter(uint8_t c)
{
    const uint8_t u = UpperCase(c);
    return u >= 'A' && u <= 'Z';
}

// Fills `length` places of the name from `start`, reading from text[pos] up to a
// terminator; characters beyond the field are skipped. Returns whether a wildcard
// was seen and leaves pos at the terminator (or the end).
bool ParseField(std::string_view text, size_t& pos, uint8_t* field, size_t length)
{
    bool wildcards = false;
    size_t filled = 0;
    for (; pos < text.size(); ++pos) {
        const auto c = static_cast<uint8_t>(text[pos]);
        if (IsTerminator(c))
            break;
        if (c == '*') {
            wildcards = true;
            for (; filled < length; ++filled)
                field[filled] = '?';
            continue;
        }
        if (c == '?')
            wildcards = true;
        if (filled < length)
            field[filled++] = UpperCase(c);
    }
    return wildcards;
}

}  // namespace

ParseResult ParseFileNameText(std::string_view text, uint32_t existingDrives, Fcb& fcb)
{
    size_t pos = 0;
    bool badDrive = false;
    uint8_t drive = 0;
    if (text.size() >= 2 && IsLetter(static_cast<uint8_t>(text[0])) && text[1] == ':') {
        drive = static_cast<uint8_t>(UpperCase(static_cast<uint8_t>(text[0])) - 'A' + 1);
        badDrive = (existingDrives & (uint32_t{1} << (drive - 1))) == 0;
        pos = 2;
    }
    DirName name;
    name.fill(kBlank);
    bool wildcards = ParseField(text, pos, &name[0], kNameLength);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        wildcards = ParseField(text, pos, &name[kNameLength], kExtensionLength) || wildcards;
    }
    fcb.SetDrive(drive);
    fcb.SetName(name);
    if (badDrive)
        return ParseResult::BadDrive;
    return wildcards ? ParseResult::Wildcards : ParseResult::NoWildcards;
}

bool NameMatches(const DirName& pattern, const DirName& name)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i])
            return false;
    }
    return true;
}

bool IsDirNameChar(uint8_t c)
{
    if (c >= 0x80)
        return true;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
    return kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<DirName> DirNameFromShortName(std::string_view name83)
{
    const size_t dot = name83.find('.');
    const std::string_view base = name83.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name83.substr(dot + 1);
    if (base.empty() || base.size() > kNameLength || extension.size() > kExtensionLength)
        return std::nullopt;
    if (dot != std::string_view::npos && extension.empty())
        return std::nullopt;
    DirName name;
    name.fill(kBlank);
    for (size_t i = 0; i < base.size(); ++i)
        name[i] = UpperCase(static_cast<uint8_t>(base[i]));
    for (size_t i = 0; i < extension.size(); ++i)
        name[kNameLength + i] = UpperCase(static_cast<uint8_t>(extension[i]));
    for (size_t i = 0; i < base.size(); ++i) {
        if (!IsDirNameChar(name[i]))
            return std::nullopt;
    }
    for (size_t i = 0; i < extension.size(); ++i) {
        if (!IsDirNameChar(name[kNameLength + i]))
            return std::nullopt;
    }
    return name;
}

}  // namespace platform
