// Short names and aliases of host names: which names stay as they are, how aliases are
// made and numbered, and that no two entries ever share a name.
#include <gtest/gtest.h>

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

}  // namespace
