// The collection tests' fixture: a fresh folder, collections made in it by Debian's
// tools (mkfs.fat, mcopy, mmd, zip, 7zz, genisoimage) through bash, and zdos-index run
// on them as a child with its status and both outputs. Every tool and the program run
// with TZ=UTC and LC_ALL=C, so dates compare in any time zone and locale.
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace collection_index_tests {

struct IndexRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The groups of a POSIX extended expression's match of the whole `line` (group 0 the
// match), or nothing when it does not match.
inline std::optional<std::vector<std::string>> MatchEre(const char* pattern, const std::string& line)
{
    regex_t compiled;
    if (regcomp(&compiled, pattern, REG_EXTENDED) != 0) {
        ADD_FAILURE() << "not an expression: " << pattern;
        return std::nullopt;
    }
    regmatch_t groups[12];
    const bool matched = regexec(&compiled, line.c_str(), 12, groups, 0) == 0;
    regfree(&compiled);
    if (!matched)
        return std::nullopt;
    std::vector<std::string> found;
    for (const regmatch_t& g : groups)
        found.push_back(g.rm_so < 0 ? "" : line.substr(static_cast<size_t>(g.rm_so), static_cast<size_t>(g.rm_eo - g.rm_so)));
    return found;
}

inline std::string TrimRight(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

class CollectionTest : public ::testing::Test {
protected:
    CollectionTest() : folder("zdos-index-test") {}

    std::string Path(const std::string& name) const { return (folder.path / name).string(); }

    // Runs `script` in bash in the test's folder; its standard output. A failing script
    // fails the test.
    std::string Sh(const std::string& script)
    {
        testing_support::ChildSetup setup;
        setup.argv = {"/bin/bash", "-euo", "pipefail", "-c", script};
        setup.env = {"PATH=/usr/sbin:/sbin:/usr/bin:/bin", "LC_ALL=C", "MTOOLS_SKIP_CHECK=1"};
        setup.cwd = folder.path.string();
        testing_support::ChildProcess child(setup);
        const int status = child.Wait(120);
        EXPECT_EQ(status, 0) << script << "\n" << child.err;
        return child.out;
    }

    IndexRun Index(std::vector<std::string> args)
    {
        testing_support::ChildSetup setup;
        setup.argv = {ZDOS_INDEX_BINARY};
        setup.argv.insert(setup.argv.end(), args.begin(), args.end());
        setup.env = {"LC_ALL=C"};
        setup.cwd = folder.path.string();
        testing_support::ChildProcess child(setup);
        IndexRun run;
        run.status = child.Wait(120);
        run.out = child.out;
        run.err = child.err;
        return run;
    }

    // A 1.44 MB FAT image `name` labelled `label` holding `files` (host names in the
    // folder), each copied with its modification time.
    void MakeFloppy(const std::string& name, const std::string& label, const std::string& files)
    {
        Sh("mkfs.fat -C -n " + label + " " + name + " 1440 >/dev/null && mcopy -m -i " + name + " " + files + " ::");
    }

    // Files a.txt (text), b.bin (random bytes), c.dat (empty), dated apart.
    void MakeFiles()
    {
        Sh("printf 'hello\\n' > a.txt; head -c 70001 /dev/urandom > b.bin; : > c.dat;"
           " touch -d '1995-06-07 08:09:10' a.txt; touch -d '2001-12-31 23:59:58' b.bin;"
           " touch -d '1988-01-02 03:04:06' c.dat");
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    testing_support::TempFolder folder;
};

}  // namespace collection_index_tests
