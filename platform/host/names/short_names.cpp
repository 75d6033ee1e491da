// Short names and aliases for host names, as declared in short_names.h. Takes the
// sorted names of one directory scan; the host directory drive calls it.
#include "platform/host/names/short_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/fcb_name.h"

namespace platform::host {
namespace {

constexpr uint8_t kBlank = 0x20;

uint8_t AliasChar(uint8_t c, const CodePage& codePage)
{
    c = codePage.Upper(c);
    return IsDirNameChar(c) ? c : '_';
}

size_t HashName(const DirName& name)
{
    size_t h = 1469598103934665603ull;
    for (uint8_t c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

std::string_view VisibleName(std::string_view hostName)
{
    if (!hostName.empty() && hostName.front() == '.')
        hostName.remove_prefix(1);
    return hostName;
}

std::optional<DirName> PlainDirName(std::string_view nameInCodePage, const CodePage& codePage)
{
    auto name = DirNameFromShortName(nameInCodePage);
    if (name)
        codePage.UpperAll(*name);
    return name;
}

DirName AliasBasis(std::string_view visibleName, const CodePage& codePage)
{
    DirName basis;
    basis.fill(kBlank);
    while (!visibleName.empty() && visibleName.front() == '.')
        visibleName.remove_prefix(1);
    const size_t lastDot = visibleName.rfind('.');
    const std::string_view stem = visibleName.substr(0, lastDot);
    const std::string_view ext = lastDot == std::string_view::npos ? std::string_view{} : visibleName.substr(lastDot + 1);
    size_t n = 0;
    for (char ch : stem) {
        if (ch != ' ' && ch != '.' && n < 8)
            basis[n++] = AliasChar(static_cast<uint8_t>(ch), codePage);
    }
    if (n == 0)
        basis[0] = '_';  // a name of dots and blanks alone still needs a character
    n = 0;
    for (char ch : ext) {
        if (ch != ' ' && n < 3)
            basis[8 + n++] = AliasChar(static_cast<uint8_t>(ch), codePage);
    }
    return basis;
}

DirName NumberedAlias(const DirName& basis, uint32_t number)
{
    char digits[12];
    size_t d = 0;
    do {
        digits[d++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    size_t stemLength = 0;
    while (stemLength < 8 && basis[stemLength] != kBlank)
        ++stemLength;
    const size_t keep = std::min(stemLength, d < 7 ? 7 - d : size_t{0});
    DirName alias = basis;
    size_t pos = keep;
    alias[pos++] = '~';
    while (d > 0 && pos < 8)
        alias[pos++] = static_cast<uint8_t>(digits[--d]);
    for (; pos < 8; ++pos)
        alias[pos] = kBlank;
    return alias;
}

void ShortNamer::Reset(size_t count)
{
    size_t capacity = 16;
    while (capacity < 2 * count + 2)
        capacity *= 2;
    if (slots.size() < capacity) {
        slots.resize(capacity);
        used.resize(capacity);
    }
    std::fill(used.begin(), used.end(), uint8_t{0});
    if (needsAlias.size() < count)
        needsAlias.resize(count);
    // The families are only the names that need an alias (most need none): their table
    // starts small and doubles as they come (KnownTaken), so a listing of names that all
    // fit touches no table sized by its count.
    if (familyKeys.size() < 16) {
        familyKeys.resize(16);
        familyNext.resize(16);
        familyUsed.resize(16);
    }
    std::fill(familyUsed.begin(), familyUsed.end(), uint8_t{0});
    familyCount = 0;
}

void ShortNamer::GrowFamilies()
{
    std::vector<DirName> keys(2 * familyKeys.size());
    std::vector<uint32_t> next(keys.size());
    std::vector<uint8_t> inUse(keys.size());
    const size_t mask = keys.size() - 1;
    for (size_t k = 0; k < familyKeys.size(); ++k) {
        if (!familyUsed[k])
            continue;
        size_t i = HashName(familyKeys[k]) & mask;
        while (inUse[i])
            i = (i + 1) & mask;
        keys[i] = familyKeys[k];
        next[i] = familyNext[k];
        inUse[i] = 1;
    }
    familyKeys.swap(keys);
    familyNext.swap(next);
    familyUsed.swap(inUse);
}

uint32_t& ShortNamer::KnownTaken(const DirName& family, uint32_t first)
{
    if (2 * (familyCount + 1) > familyKeys.size())
        GrowFamilies();
    const size_t mask = familyKeys.size() - 1;
    size_t i = HashName(family) & mask;
    for (; familyUsed[i]; i = (i + 1) & mask) {
        if (familyKeys[i] == family)
            return familyNext[i];
    }
    familyKeys[i] = family;
    familyNext[i] = first;
    familyUsed[i] = 1;
    ++familyCount;
    return familyNext[i];
}

// The aliases of the numbers of one width (1-9, 10-99, ...) keep the same cut of the
// basis's stem, so every basis with that cut and extension shares them: a family. A
// number below the family's mark is taken, whichever basis took it, because names are
// only ever added; so the search for the lowest free number starts at the mark, and the
// marks move only forward. A folder whose names alternate between bases, or whose many
// bases share the cut, costs no more than one that names them in runs.
uint32_t ShortNamer::FreeNumber(const DirName& basis)
{
    uint64_t first = 1;
    for (uint64_t limit = 10;; first = limit, limit *= 10) {
        const uint32_t start = static_cast<uint32_t>(first);
        const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX));
        uint32_t& next = KnownTaken(NumberedAlias(basis, start), start);
        next = std::max(next, start);
        while (next < end && Taken(NumberedAlias(basis, next)))
            ++next;
        if (next < end || end == UINT32_MAX)
            return next;
    }
}

bool ShortNamer::Taken(const DirName& name) const
{
    const size_t mask = slots.size() - 1;
    for (size_t i = HashName(name) & mask; used[i]; i = (i + 1) & mask) {
        if (slots[i] == name)
            return true;
    }
    return false;
}

void ShortNamer::Take(const DirName& name)
{
    const size_t mask = slots.size() - 1;
    size_t i = HashName(name) & mask;
    while (used[i])
        i = (i + 1) & mask;
    slots[i] = name;
    used[i] = 1;
}

bool ShortNamer::Convert(std::string_view hostName, std::string_view& converted)
{
    const CodePage::Conversion result = codePage->FromUtf8(VisibleName(hostName), text);
    converted = std::string_view(reinterpret_cast<const char*>(text.data()), std::min(result.length, text.size()));
    return result.whole && result.length <= text.size();
}

void ShortNamer::Assign(std::span<const std::string_view> hostNames, std::span<DirName> names)
{
    Reset(hostNames.size());
    std::string_view converted;
    for (size_t i = 0; i < hostNames.size(); ++i) {
        const bool whole = Convert(hostNames[i], converted);
        const auto plain = whole ? PlainDirName(converted, *codePage) : std::nullopt;
        needsAlias[i] = !plain || Taken(*plain);
        if (!needsAlias[i]) {
            names[i] = *plain;
            Take(*plain);
        }
    }
    // Each alias takes the lowest number whose alias no entry holds yet.
    for (size_t i = 0; i < hostNames.size(); ++i) {
        if (!needsAlias[i])
            continue;
        (void)Convert(hostNames[i], converted);
        const DirName basis = AliasBasis(converted, *codePage);
        names[i] = NumberedAlias(basis, FreeNumber(basis));
        Take(names[i]);
    }
}

}  // namespace platform::host
