// The built folios binary printing into a PDF document: the sample texts printed once
// into a plain printer file and once into a PDF give one PDF page for each page of the
// printout, each opening with the same header line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_output.h"

namespace {

namespace fs = std::filesystem;

using testing_support::ToolOutput;

// Runs folios over the sample texts with the printer at `printer`; its exit status.
int PrintSamples(const std::string& printer, const std::string& workDir)
{
    const std::string drive = std::string(SOURCE_DIR) + "/samples/texts";
    std::vector<std::string> env = {"ZDOS_C=" + drive, "ZDOS_CURRENT=C", "TZ=UTC", "ZDOS_PRN=" + printer};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(FOLIOS_BINARY), const_cast<char*>("*.TXT"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, FOLIOS_BINARY, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line that is not blank, without a form feed in front.
std::string FirstInkedLine(const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \f") != std::string::npos)
            return line.substr(line.find_first_not_of('\f'));
    }
    return {};
}

// A fresh folder of the test's own, removed with everything in it however the test ends.
struct WorkDir {
    WorkDir()
    {
        std::string pattern = (fs::temp_directory_path() / "folios-pdf-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~WorkDir()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    fs::path path;
};

TEST(FoliosPdf, PrintsOnePdfPageForEachPageOfThePrintout)
{
    const WorkDir work;
    ASSERT_FALSE(work.path.empty());
    const fs::path& root = work.path;
    ASSERT_EQ(PrintSamples((root / "PRN.TXT").string(), root.string()), 0);
    ASSERT_EQ(PrintSamples((root / "listing.pdf").string(), root.string()), 0);

    // The raw printout's pages: FOLIOS ends each file with a form feed, so no page
    // follows the last one.
    std::ifstream in(root / "PRN.TXT", std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    std::vector<std::string> pages;
    std::istringstream split(raw.str());
    for (std::string page; std::getline(split, page, '\f');)
        pages.push_back(page);
    ASSERT_GT(pages.size(), 3u);
    const std::string pdf = (root / "listing.pdf").string();
    const std::string info = ToolOutput("pdfinfo '" + pdf + "'");
    const size_t count = info.find("\nPages:");
    ASSERT_NE(count, std::string::npos) << info;
    EXPECT_EQ(std::stoul(info.substr(count + 7)), pages.size());
    // Each page opens with its header, at the printout's own pitch: the 96 places of the
    // default width fit A4 at 15 characters per inch (4.8 points). The text is taken
    // from the left margin (36 points) on, so that pdftotext's places are the printer's.
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const std::string number = std::to_string(i + 1);
        std::string header = FirstInkedLine(pages[i]);
        header = header.substr(0, header.find('\r'));
        EXPECT_EQ(FirstInkedLine(ToolOutput("pdftotext -layout -fixed 4.8 -x 36 -y 0 -W 1000 -H 1000 -f " + number + " -l " + number + " '" + pdf + "' -")),
                  header);
    }
}

}  // namespace
