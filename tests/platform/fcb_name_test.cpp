// Tests of the directory name rules: the 29h parse with parse control 0, wildcard
// matching, name characters and the 8.3 short-name conversion.
#include "platform/fcb_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_view_literals;
using platform::DirName;
using platform::Fcb;
using platform::ParseResult;

std::string Show(const DirName& n) { return std::string(n.begin(), n.end()); }

DirName Dn(const char (&text)[12])
{
    DirName n{};
    for (size_t i = 0; i < n.size(); ++i)
        n[i] = static_cast<uint8_t>(text[i]);
    return n;
}

constexpr uint32_t kDrivesAtoC = 0b111;

TEST(ParseFileNameText, FillsDriveNameAndExtensionAndReportsWildcards)
{
    struct Case {
        std::string_view text;
        uint8_t drive;
        const char* name;
        ParseResult result;
    };
    const Case cases[] = {
        {"report.txt ", 0, "REPORT  TXT", ParseResult::NoWildcards},
        {"A:x.y", 1, "X       Y  ", ParseResult::NoWildcards},
        {"c:Data", 3, "DATA       ", ParseResult::NoWildcards},
        {"A:", 1, "           ", ParseResult::NoWildcards},
        {"", 0, "           ", ParseResult::NoWildcards},
        {" ", 0, "           ", ParseResult::NoWildcards},
        {" report.txt", 0, "           ", ParseResult::NoWildcards},  // no skipping
        {"*.*", 0, "???????????", ParseResult::Wildcards},
        {"AB*.T*", 0, "AB??????T??", ParseResult::Wildcards},
        {"AB*CD.T", 0, "AB??????T  ", ParseResult::Wildcards},
        {"a?c.?x", 0, "A?C     ?X ", ParseResult::Wildcards},
        {"LONGFILENAME.TEXT", 0, "LONGFILETEX", ParseResult::NoWildcards},
        {"ABCDEFGHI?.TXT", 0, "ABCDEFGHTXT", ParseResult::Wildcards},
        {".TXT", 0, "        TXT", ParseResult::NoWildcards},
        {"NAME.", 0, "NAME       ", ParseResult::NoWildcards},
        {"A.B.C", 0, "A       B  ", ParseResult::NoWildcards},
        {"x\xE9y.txt", 0, "X\xE9Y     TXT", ParseResult::NoWildcards},
        {"1:X", 0, "1          ", ParseResult::NoWildcards},  // not a drive letter
        {"AB:X", 0, "AB         ", ParseResult::NoWildcards},  // ':' only second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        Fcb fcb;
        fcb.bytes.fill(0x55);
        EXPECT_EQ(platform::ParseFileNameText(c.text, kDrivesAtoC, fcb), c.result);
        EXPECT_EQ(fcb.Drive(), c.drive);
        EXPECT_EQ(Show(fcb.Name()), c.name);
        for (size_t i = 12; i < fcb.bytes.size(); ++i)
            EXPECT_EQ(fcb.bytes[i], 0x55) << "byte " << i << " was written";
    }
}

TEST(ParseFileNameText, EndsTheNameAtEveryTerminator)
{
    const auto terminators = ".\"/\\[]:|<>+=;, \t\r\x01\0"sv;
    for (char t : terminators) {
        SCOPED_TRACE(testing::Message() << "terminator " << int(static_cast<uint8_t>(t)));
        Fcb fcb;
        const std::string text = std::string("AB") + t + "CD";
        EXPECT_EQ(platform::ParseFileNameText(text, kDrivesAtoC, fcb), ParseResult::NoWildcards);
        const char* expected = t == '.' ? "AB      CD " : "AB         ";
        EXPECT_EQ(Show(fcb.Name()), expected);
    }
}

TEST(ParseFileNameText, DriveThatDoesNotExistGivesFFhButStillSetsTheFields)
{
    struct Case {
        std::string_view text;
        uint8_t drive;
        const char* name;
    };
    const Case cases[] = {
        {"d:*.TXT", 4, "????????TXT"},  // FFh wins over wildcards
        {"P:NAME", 16, "NAME       "},
        {"z:x", 26, "X          "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        Fcb fcb;
        EXPECT_EQ(platform::ParseFileNameText(c.text, kDrivesAtoC, fcb), ParseResult::BadDrive);
        EXPECT_EQ(fcb.Drive(), c.drive);
        EXPECT_EQ(Show(fcb.Name()), c.name);
    }
    Fcb fcb;
    EXPECT_EQ(platform::ParseFileNameText("P:NAME", 1u << 15, fcb), ParseResult::NoWildcards);
}

TEST(NameMatches, QuestionMarkMatchesAnyByteOthersMustBeEqual)
{
    EXPECT_TRUE(platform::NameMatches(Dn("????????TXT"), Dn("REPORT  TXT")));
    EXPECT_TRUE(platform::NameMatches(Dn("R?P?RT  ???"), Dn("REPORT     ")));
    EXPECT_TRUE(platform::NameMatches(Dn("???????????"), Dn("\xE5\x01      ABC")));
    EXPECT_FALSE(platform::NameMatches(Dn("REPORT  TXT"), Dn("REPORT  TXU")));
    EXPECT_FALSE(platform::NameMatches(Dn("REPORT? TXT"), Dn("REPORTS DOC")));
    // A blank pattern (an empty name argument) matches no real file.
    EXPECT_FALSE(platform::NameMatches(Dn("           "), Dn("A          ")));
    // Case matters: names are stored upper case.
    EXPECT_FALSE(platform::NameMatches(Dn("REPORT  TXT"), Dn("report  txt")));
}

TEST(IsDirNameChar, AllowsLettersDigitsSomePunctuationAndHighBytes)
{
    const std::string allowed = "AZ09!#$%&'()-@^_`{}~\x80\xFF";
    for (char c : allowed)
        EXPECT_TRUE(platform::IsDirNameChar(static_cast<uint8_t>(c))) << int(uint8_t(c));
    const auto refused = "az .\"*+,/:;<=>?[\\]|\x7F\x1F\0"sv;
    for (char c : refused)
        EXPECT_FALSE(platform::IsDirNameChar(static_cast<uint8_t>(c))) << int(uint8_t(c));
}

TEST(DirNameFromShortName, AcceptsValidShortNamesOnly)
{
    struct Case {
        std::string_view text;
        const char* name;  // nullptr: not a valid short name
    };
    const Case cases[] = {
        {"readme.txt", "README  TXT"},
        {"README", "README     "},
        {"A.B", "A       B  "},
        {"12345678.123", "12345678123"},
        {"{x}~1.$$$", "{X}~1   $$$"},
        {"caf\xE9.doc", "CAF\xE9    DOC"},
        {"", nullptr},
        {".txt", nullptr},
        {"readme.", nullptr},
        {"123456789.txt", nullptr},
        {"name.text", nullptr},
        {"a.b.c", nullptr},
        {"my file.txt", nullptr},
        {"a+b.txt", nullptr},
        {"what?.txt", nullptr},
        {"star*", nullptr},
        {"semi;co", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "name \"" << c.text << "\"");
        const auto got = platform::DirNameFromShortName(c.text);
        if (c.name == nullptr) {
            EXPECT_FALSE(got.has_value()) << Show(*got);
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(Show(*got), c.name);
        }
    }
}

}  // namespace
