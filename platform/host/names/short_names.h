// Gives every host name of one directory its 11-character directory name: the name in
// the code page, upper-cased, when it is a valid 8.3 name, otherwise an alias in the
// "LONGNA~1.TXT" style that collides with no other entry. A name with a character the
// code page lacks, or with bytes that are not UTF-8, always gets an alias, the character
// made '_'. The host directory drive calls it after each scan, with the names already in
// byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/host/names/code_page.h"
#include "platform/services.h"

namespace platform::host {

// A host name without its leading '.' of a hidden file: ".io.sys" -> "io.sys".
std::string_view VisibleName(std::string_view hostName);

// The alias basis of a name that is not a valid short name, given in the code page:
// blanks and dots dropped, letters upper-cased (from 80h up through the code page),
// characters a name may not hold made '_'; at most 8 and 3 characters.
// "long name.text" -> "LONGNAME" + "TEX".
DirName AliasBasis(std::string_view nameInCodePage, const CodePage& codePage);

// The directory name of a valid 8.3 name in the code page, upper-cased; none otherwise.
std::optional<DirName> PlainDirName(std::string_view nameInCodePage, const CodePage& codePage);

// basis "LONGNAME TXT", number 1 -> "LONGNA~1TXT"; the name part is cut so that
// "~number" fits into 8 characters.
DirName NumberedAlias(const DirName& basis, uint32_t number);

class ShortNamer {
public:
    explicit ShortNamer(const CodePage& codePage = DefaultCodePage()) : codePage(&codePage) {}

    // hostNames in byte order; names[i] receives the name of hostNames[i]. The first
    // name in order keeps a plain name that two host names share (they differ only in
    // case, or one is hidden); aliases are numbered in order, skipping names in use.
    void Assign(std::span<const std::string_view> hostNames, std::span<DirName> names);

private:
    bool Taken(const DirName& name) const;
    void Take(const DirName& name);
    void Reset(size_t count);
    // The lowest number whose alias of `basis` is free.
    uint32_t FreeNumber(const DirName& basis);
    // How far the numbers of one width are known taken for the aliases that start as
    // `family` (the alias of the width's first number): added at `first` when new.
    uint32_t& KnownTaken(const DirName& family, uint32_t first);
    void GrowFamilies();
    // The code page text of a host name (a hidden file's without its '.') into `text`;
    // false when a character was made '_', so that the name needs an alias.
    bool Convert(std::string_view hostName, std::string_view& converted);

    const CodePage* codePage;
    // A host name is at most 255 bytes, so its code page text always fits.
    std::array<uint8_t, 256> text{};

    // Open-addressing set of the names given so far. It only grows, so a directory
    // no larger than one seen before costs no allocation.
    std::vector<DirName> slots;
    std::vector<uint8_t> used;
    std::vector<uint8_t> needsAlias;

    // Open-addressing map of the alias families met in one Assign, to the first number
    // of the family not yet known taken; it only grows, as the set does.
    std::vector<DirName> familyKeys;
    std::vector<uint32_t> familyNext;
    std::vector<uint8_t> familyUsed;
    size_t familyCount = 0;
};

}  // namespace platform::host
