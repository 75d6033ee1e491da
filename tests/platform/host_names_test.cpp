// Short names and aliases of host names: which names stay as they are, how aliases are
// made and numbered, and that no two entries ever share a name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/short_names.h"

namespace {

using platform::DirName;
using platform::host::ShortNamer;

std::string Text(const DirName& name) { return std::string(name.begin(), name.end()); }

std::vector<std::string> Assign(std::vector<std::string_view> hostNames)
{
    std::vector<DirName> names(hostNames.size());
    ShortNamer namer;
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
