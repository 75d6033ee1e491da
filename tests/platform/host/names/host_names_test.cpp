// Short names and aliases of host names: which names stay as they are, how aliases are
// made and numbered, and that no two entries ever share a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/host/names/short_names.h"
#include "tests/support/escaped.h"

namespace {

using platform::DirName;
using platform::host::ShortNamer;

std::string Text(const DirName& name) { return std::string(name.begin(), name.end()); }

std::vector<std::string> Assign(std::vector<std::string_view> hostNames, int codePage = 437)
{
    std::vector<DirName> names(hostNames.size());
    platform::host::CodePage page;
    EXPECT_TRUE(page.Load(codePage));
    ShortNamer namer(page);
    namer.Assign(hostNames, names);
    std::vector<std::string> out;
    for (const auto& n : names)
        out.push_back(Text(n));
    return out;
}

TEST(ShortNamer, KeepsValidNamesAndAliasesTheRest)
{
    struct Case { std::string_view host; std::string_view name; };
    constexpr Case cases[] = {
        {"readme.txt", "README  TXT"},
        {"A", "A          "},
        {"x~1.c", "X~1     C  "},
        {"Long Name.text", "LONGNA~1TEX"},
        {"a*b?.txt", "A_B_~1  TXT"},      // wildcards in a host name become '_', never patterns
        {"archive.tar.gz", "ARCHIV~1GZ "},
        {"foo.", "FOO~1      "},
        {"...", "_~1        "},
        {"nine char.s", "NINECH~1S  "},
        {"new\nline", "NEW_LI~1   "},
        {".io.sys", "IO      SYS"},       // hidden: the name after the dot
        {"..x", "X~1        "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host));
        EXPECT_EQ(Assign({c.host}).front(), c.name);
    }
}

TEST(ShortNamer, FirstInByteOrderKeepsTheNameAndAliasesAvoidEveryName)
{
    // "LONGNA~1.TEX" holds the name the alias of "Long Name.text" would take; the upper-case
    // README.txt comes first in byte order and keeps its name.
    const auto names = Assign({"LONGNA~1.TEX", "Long Name.text", "README.txt", "readme.TXT", "readme.txt"});
    const std::vector<std::string> expected{"LONGNA~1TEX", "LONGNA~2TEX", "README  TXT", "README~1TXT", "README~2TXT"};
    EXPECT_EQ(names, expected);
}

TEST(ShortNamer, Utf8NamesAreTakenInTheCodePageOrGetAnAlias)
{
    struct Case { int page; std::string_view host; std::string_view name; };
    constexpr Case cases[] = {
        {437, "caf\u00E9.txt", "CAF\x90    TXT"},        // é (82h) upper-cased to É (90h)
        {437, "\u00FCber", "\x9A" "BER       "},           // ü -> Ü
        {437, "\u00E0.txt", "\x85       TXT"},           // à: 437 has no À, so it stays
        {437, "stra\u00DFe", "STRA\xE1" "E     "},         // ß has no upper case of its own
        {437, "\u2502\u2588.txt", "\xB3\xDB      TXT"},    // box drawing and block are name bytes
        {437, ".\u00E9cran", "\x90" "CRAN      "},        // hidden
        {437, "cr\u00E8me br\u00FBl\u00E9e.txt", "CR\x8A" "MEB~1TXT"},  // alias basis in the page
        {437, "\u65E5\u672C.txt", "__~1    TXT"},         // characters 437 lacks become '_'
        {437, "caf\xE9.txt", "CAF_~1  TXT"},              // not UTF-8: the byte becomes '_'
        {437, "\u00E9\x01.txt", "\x90_~1    TXT"},        // 01h is in the page but no name byte
        {850, "\u00E0.txt", "\xB7       TXT"},           // 850 has À
        {850, "cr\u00E8me br\u00FBl\u00E9e.txt", "CR\xD4MEB~1TXT"},
        {850, "\u2556.txt", "_~1     TXT"},               // in 437 only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << testing_support::Escaped(c.host));
        const std::string name = Assign({c.host}, c.page).front();
        EXPECT_EQ(name, c.name) << testing_support::Escaped(name);
    }
    // É and é are one name: the first in byte order (É, C3h 89h) keeps it.
    const auto both = Assign({"\u00C9.txt", "\u00E9.txt"});
    EXPECT_EQ(both, (std::vector<std::string>{"\x90       TXT", "\x90~1     TXT"}));
}

TEST(ShortNamer, NumbersPastNineShortenTheNameAndStayUnique)
{
    std::vector<std::string> hostNames;
    for (int i = 0; i < 120; ++i)
        hostNames.push_back("longfilename" + std::to_string(1000 + i) + ".txt");
    std::vector<std::string_view> views(hostNames.begin(), hostNames.end());
    const auto names = Assign(views);
    EXPECT_EQ(names[0], "LONGFI~1TXT");
    EXPECT_EQ(names[8], "LONGFI~9TXT");
    EXPECT_EQ(names[9], "LONGF~10TXT");
    EXPECT_EQ(names[99], "LONG~100TXT");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(ShortNamer, ReusedNamerGivesTheSameNamesAgain)
{
    ShortNamer namer;
    const std::vector<std::string_view> hostNames{"a long one.txt", "another long one.txt", "b.txt"};
    std::vector<DirName> first(3), second(3);
    namer.Assign(hostNames, first);
    namer.Assign(hostNames, second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Text(first[1]), "ANOTHE~1TXT");
}

// The rule the namer keeps, written the plain way: a name keeps its plain name when no
// name before it in byte order holds it; each alias, in order, takes the lowest number
// whose alias no entry holds yet. ASCII host names only, so the code page text is the
// visible name.
std::vector<DirName> LowestFreeNames(const std::vector<std::string>& hostNames)
{
    const platform::host::CodePage& page = platform::host::DefaultCodePage();
    std::set<DirName> taken;
    std::vector<DirName> names(hostNames.size());
    std::vector<bool> alias(hostNames.size());
    for (size_t i = 0; i < hostNames.size(); ++i) {
        const auto plain = platform::host::PlainDirName(platform::host::VisibleName(hostNames[i]), page);
        alias[i] = !plain || !taken.insert(*plain).second;
        if (!alias[i])
            names[i] = *plain;
    }
    for (size_t i = 0; i < hostNames.size(); ++i) {
        if (!alias[i])
            continue;
        const DirName basis = platform::host::AliasBasis(platform::host::VisibleName(hostNames[i]), page);
        uint32_t n = 1;
        while (taken.count(platform::host::NumberedAlias(basis, n)) != 0)
            ++n;
        names[i] = platform::host::NumberedAlias(basis, n);
        taken.insert(names[i]);
    }
    return names;
}

// Host names in byte order, each `pick` of a counter: a folder's scan as the namer gets it.
std::vector<std::string> SortedNames(size_t count, std::string (*pick)(uint32_t))
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(pick(i));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string Digits(uint32_t value, size_t width)
{
    std::string text = std::to_string(value);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// Two bases taking turns in byte order ("name00001.a", "name00001.b", ...).
std::string Alternating(uint32_t i) { return "name" + Digits(i / 2, 5) + (i % 2 == 0 ? ".a" : ".b"); }

// Many bases that share the stem's first five characters, so their aliases of two and
// more digits ("CROWD~12", "CROW~123") are one family.
std::string Crowded(uint32_t i)
{
    constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789-_!#";  // 40
    std::string stem = "crowd";
    for (uint32_t v = i, k = 0; k < 3; ++k, v /= static_cast<uint32_t>(kChars.size()))
        stem += kChars[v % kChars.size()];
    return stem + "x.txt";
}

// A mix: bases of every stem length, extensions, hidden names, case twins, and plain
// names that look like aliases and so hold numbers before any alias is given.
std::string Mixed(uint32_t i)
{
    uint32_t r = i * 2654435761u;
    auto next = [&r](uint32_t n) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return r % n;
    };
    constexpr std::string_view kStems[] = {"ab", "long name", "longname", "LongName", "crowded", "x y", "abcdefgh"};
    constexpr std::string_view kExts[] = {"", ".txt", ".TXT", ".a", ".text", ".b.c"};
    switch (next(4)) {
    case 0: return "LONGNA~" + std::to_string(1 + next(12)) + ".TXT";  // a plain name
    case 1: return std::string(next(2) == 0 ? "." : "") + std::string(kStems[next(7)]) + std::string(kExts[next(6)]);
    case 2: return "LONG~" + std::to_string(100 + next(40)) + ".TXT";  // a plain name of a wider family
    default: return std::string(kStems[next(7)]) + std::to_string(next(300)) + std::string(kExts[next(6)]);
    }
}

TEST(ShortNamer, EachAliasTakesTheLowestFreeNumber)
{
    struct Case { const char* what; size_t count; std::string (*pick)(uint32_t); };
    const Case cases[] = {
        {"two bases taking turns", 3000, Alternating},
        {"bases sharing a cut stem", 3000, Crowded},
        {"a mix with names that look like aliases", 6000, Mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> hostNames = SortedNames(c.count, c.pick);
        const std::vector<std::string_view> views(hostNames.begin(), hostNames.end());
        std::vector<DirName> names(views.size());
        ShortNamer namer;
        namer.Assign(views, names);
        const std::vector<DirName> expected = LowestFreeNames(hostNames);
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_EQ(Text(names[i]), Text(expected[i])) << hostNames[i];
        std::set<DirName> distinct(names.begin(), names.end());
        EXPECT_EQ(distinct.size(), names.size());
    }
}

// 64,000 names whose bases take turns, or share one family of aliases, are named in
// time that grows with their count: a search from 1 at every turn took half a minute.
// The bound only guards against that; it is far above what the naming takes.
TEST(ShortNamer, TakingTurnsOrSharingAFamilyCostsNoSearchFromOne)
{
    struct Case { const char* what; std::string (*pick)(uint32_t); };
    const Case cases[] = {{"two bases taking turns", Alternating}, {"bases sharing a cut stem", Crowded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> hostNames = SortedNames(64000, c.pick);
        ASSERT_EQ(hostNames.size(), 64000u);
        const std::vector<std::string_view> views(hostNames.begin(), hostNames.end());
        std::vector<DirName> names(views.size());
        ShortNamer namer;
        const auto start = std::chrono::steady_clock::now();
        namer.Assign(views, names);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(10));
        std::set<DirName> distinct(names.begin(), names.end());
        EXPECT_EQ(distinct.size(), names.size());
    }
}

}  // namespace
