// The bash completions of completion/: each script sourced into bash and its function
// called with the command line typed so far, as bash calls it on TAB; the offers are
// compared with the programs' own usage texts and with the files of a drive's folder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/escaped.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_output.h"

namespace {

using testing_support::ToolOutput;

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The offers (COMPREPLY) of `program`'s completion for `line`, typed in `folder` with the
// settings `env` ("ZDOS_A=..."), and no other ZDOS_* setting; one a line.
std::string Offers(const std::string& program, const std::string& line, const std::string& folder,
                   const std::vector<std::string>& env = {})
{
    std::string exports;
    for (const auto& setting : env)
        exports += "export " + Quote(setting) + "; ";
    const std::string script = "unset ${!ZDOS_@}; " + exports + "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'; source " +
                               Quote(std::string(SOURCE_DIR) + "/completion/" + program) + "; COMP_LINE=" + Quote(line) +
                               "; COMP_POINT=${#COMP_LINE}; _zdos_" + program + "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return ToolOutput("cd " + Quote(folder) + " && bash -c " + Quote(script));
}

// The controls FOLIOS's usage text lists at the start of its lines ("  /nf   no form
// feed", "  /pf[lines][:width]  ..."): the slash and the letters.
std::set<std::string> FoliosControls(const std::string& usage)
{
    std::set<std::string> controls;
    std::istringstream in(usage);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  /", 0) == 0)
            controls.insert(line.substr(2, line.find_first_of(" [", 2) - 2));
    }
    return controls;
}

// The switches of ARKIV's usage line ("Usage: arkiv [/A|/S|/D|/K|/Y|?]") that begin with
// a slash.
std::set<std::string> ArkivSwitches(const std::string& usage)
{
    std::set<std::string> switches;
    const size_t open = usage.find('['), close = usage.find(']');
    if (open == std::string::npos || close == std::string::npos)
        return switches;
    std::istringstream in(usage.substr(open + 1, close - open - 1));
    for (std::string item; std::getline(in, item, '|');) {
        if (item.rfind('/', 0) == 0)
            switches.insert(item);
    }
    return switches;
}

std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

TEST(Completion, TheControlsAreThoseOfTheUsageTexts)
{
    testing_support::TempFolder folder("completion");
    const std::set<std::string> folios = FoliosControls(ToolOutput(std::string(FOLIOS_BINARY) + " --help"));
    ASSERT_EQ(folios.size(), 5u);
    EXPECT_EQ(Lines(Offers("folios", "folios /", folder.path)), folios);
    const std::set<std::string> arkiv = ArkivSwitches(ToolOutput(std::string(ARKIV_BINARY) + " --help"));
    ASSERT_EQ(arkiv.size(), 5u);
    EXPECT_EQ(Lines(Offers("arkiv", "arkiv /", folder.path)), arkiv);
}

TEST(Completion, EachOfferFitsWhatIsTyped)
{
    testing_support::TempFolder folder("completion");
    struct Case { const char* program; const char* line; const char* offers; };
    const Case cases[] = {
        {"folios", "folios /N", "/NF\n/NLN\n"},
        {"folios", "folios -p", "-pf\n"},
        {"folios", "folios /rl1:9 /nl", "/nln\n"},
        {"folios", "folios --", "--help\n--version\n"},
        // --help and --version are the host's only as the whole command line.
        {"folios", "folios /nf --", "\n"},
        {"arkiv", "arkiv -s", "-s\n"},
        {"arkiv", "arkiv --v", "--version\n"},
        {"arkiv", "arkiv ?", "'?'\n"},
        {"arkiv", "arkiv /S ", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Offers(c.program, c.line, folder.path), c.offers);
    }
}

// A name after a drive letter is completed from the folder ZDOS_A ... ZDOS_P maps, in
// either case, past the colon (where bash begins the word it replaces); the current
// drive is the working folder. A drive that is an image is not looked into.
TEST(Completion, FoliosCompletesFileNamesFromTheDrivesFolders)
{
    testing_support::TempFolder folder("completion");
    const auto a = folder.Sub("a");
    const auto work = folder.Sub("work");
    folder.Sub("a/READY");  // a folder, not a file to print
    for (const auto& file : {a / "README.TXT", a / "report.doc", a / "other.txt", work / "chapter.txt"})
        std::ofstream(file) << "text\r\n";
    std::ofstream(folder.path / "disk.img") << "image";
    const std::vector<std::string> env = {"ZDOS_A=" + a.string(), "ZDOS_B=" + (folder.path / "disk.img").string()};
    struct Case { const char* line; const char* offers; };
    const Case cases[] = {
        {"folios a:re", "README.TXT\nreport.doc\n"},
        {"folios /nf A:O", "other.txt\n"},
        {"folios b:", "\n"},
        {"folios ch", "chapter.txt\n"},
        // The drives mapped, and the current one (C:, the working folder).
        {"folios ", "chapter.txt\nA:\nB:\nC:\n"},
        {"folios a", "A:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string offers = Offers("folios", c.line, work.string(), env);
        EXPECT_EQ(offers, c.offers) << testing_support::Escaped(offers);
    }
}

}  // namespace
