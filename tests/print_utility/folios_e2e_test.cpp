// End-to-end tests of the built folios binary: each run gets a fresh temporary directory
// as drive C, files with chosen contents and modification times, and a printer file
// outside that directory; standard output and the printer bytes are compared whole.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/print_utility/escaped.h"
#include "tests/print_utility/expected_texts.h"

namespace {

using print_utility::testing_support::Escaped;

// Runs the built program as a child process and compares what it wrote and how it ended with texts
// assembled here. A Machine owns the temporary folder; files go in through Add before Run starts
// the program with its own environment and gathers an Outcome. Header and Line build the expected
// listing, and Header's fixed date matches the time that Add stamps on files by default. The tests
// make a new Machine for each run, so no printer file is carried over.
const std::string kBanner = "FOLIOS Version 4.07\r\nPrints text files as numbered, paginated listings.\r\n\n";
using print_utility::testing_support::kUsage;

// 14 March 1986, 09:30:58 UTC.
time_t StampTime()
{
    // The year counts from 1900 and the month from 0, so 86 and 2 mean March 1986. timegm reads
    // the fields as UTC, which agrees with the TZ=UTC that Run gives the child.
    std::tm t{};
    t.tm_year = 86;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 58;
    return timegm(&t);
}

// A file that cannot be opened gives an empty string, so "printed nothing" also covers a printer
// file that was not created.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    std::string out;
    std::string printed;
    // Stays -1 when the child could not be started, and is -1 as well when a signal ended it; no
    // test expects that value.
    int status = -1;
};

// The destructor deletes the whole tree, so a Machine must not be copied: the first copy to go
// would take the folder from the other.
class Machine {
public:
    Machine()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "folios-e2e-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own buffer, and
        // pattern holds the real path afterwards.
        root = mkdtemp(pattern.data()) ? pattern : "";
        drive = root + "/c";
        printer = root + "/printer.out";
        std::filesystem::create_directory(drive);
    }
    ~Machine() { std::filesystem::remove_all(root); }

    void Add(const std::string& hostName, const std::string& contents, time_t when = StampTime())
    {
        const std::string path = drive + "/" + hostName;
        // The unnamed stream closes at the end of this statement. The times must be set after
        // that, or the late write would replace them with the present time.
        std::ofstream(path, std::ios::binary) << contents;
        const timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    Outcome Run(const std::vector<std::string>& arguments)
    {
        // This is the child's entire environment; nothing is inherited from the test's own. The
        // pointers collected below refer into these strings and into the arguments, so both must
        // stay unchanged until the spawn.
        std::vector<std::string> env = {"ZDOS_C=" + drive, "ZDOS_CURRENT=C", "TZ=UTC", "ZDOS_PRN=" + printer};
        std::vector<char*> argv{const_cast<char*>(FOLIOS_BINARY)};
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe. Standard error is not redirected, so it
        // does not appear in the compared text.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, FOLIOS_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write end; while it is open, the read loop below would not
        // see the end of the output.
        close(pipeFds[1]);
        Outcome outcome;
        char buffer[4096];
        // Reading to the end comes before waiting: a child blocked on a full pipe would not exit,
        // and waitpid would hang.
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            outcome.out.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        if (spawned != 0)
            return outcome;
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Read after the child has ended, when all its printer output is written.
        outcome.printed = ReadWhole(printer);
        return outcome;
    }

    std::string root, drive, printer;
};

// Builds the two lines that open a page: the heading and an empty line. The name is filled to
// twelve places and the page number to five, so a page number may have at most five digits; with
// more, the subtraction would wrap around.
std::string Header(std::string_view name, int page, bool formFeed)
{
    std::string number = std::to_string(page);
    number.insert(0, 5 - number.size(), ' ');
    std::string shown(name);
    shown.resize(12, ' ');
    return std::string(formFeed ? "\f" : "") + shown + "            03-14-86 09:30:58               Page " +
           number + "\r\n\r\n";
}

// The number fills five places and three blanks follow, so text starts after eight: Line(2, "B")
// is "    2   B" and the line end. Five digits are the limit here too.
std::string Line(int number, std::string_view text)
{
    std::string n = std::to_string(number);
    n.insert(0, 5 - n.size(), ' ');
    return n + "   " + std::string(text) + "\r\n";
}

TEST(FoliosBinary, WritesEveryMessageOnStandardOutputAndEndsWithItsStatus)
{
    using Args = std::vector<std::string>;
    struct Case { Args arguments; std::string message; int status; };
    // Status 2 marks a refused command line and 1 a name that matches no file. The empty argument
    // in the last row has to arrive as an empty name; if it were lost on the way, the usage text
    // would appear instead.
    const Case cases[] = {
        {{}, kUsage, 2},
        {{"/x", "T.TXT"}, kUsage, 2},
        {{"/pf6x", "T.TXT"}, "Error - The arguments of the /pf, /rl and /rp controls must be numbers.\r\n\a", 2},
        {{"-rp2", "-rl5", "T.TXT"}, "Error - you cannot specify both a /rl and a /rp control.\r\n\a", 2},
        {{"T.TXT", "U.TXT"},
         "Error - You may only specify a single filename (use a starname to do multiple \r\n\afiles).\r\n", 2},
        {{"ABCDEFGHIJKLMNO"}, "Error - improperly formed filename.\r\n\a", 2},
        {{"/nf"}, "Error - No filename was given.\r\n\a", 2},
        {{"NOPE.TXT"}, "Error - No such file.\r\n\a", 1},
        {{""}, "Error - No such file.\r\n\a", 1},
    };
    for (const auto& c : cases) {
        Machine m;
        m.Add("t.txt", "text\n");
        const Outcome o = m.Run(c.arguments);
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(Escaped(o.out), Escaped(kBanner + c.message));
        EXPECT_EQ(o.printed, "");
    }
}

TEST(FoliosBinary, PrintsEveryFileOfAWildcardNameWithFormFeedsBetween)
{
    Machine m;
    m.Add("b.txt", "beta\n\tone\n");
    m.Add("a.txt", "alpha");
    m.Add("c.doc", "not printed\n");
    const Outcome o = m.Run({"*.txt"});
    EXPECT_EQ(Escaped(o.out), Escaped(kBanner + "A.TXT       \r\nB.TXT       \r\n"));
    // "alpha" gets a line end although its file has none, and the leading tab becomes eight
    // blanks. Two form feeds meet between the files: the one closing A.TXT and the one before the
    // next heading.
    EXPECT_EQ(Escaped(o.printed), Escaped(Header("A.TXT", 1, false) + Line(1, "alpha") + "\f" +
                                          Header("B.TXT", 1, true) + Line(1, "beta") +
                                          Line(2, "        one") + "\f"));
}

TEST(FoliosBinary, HonoursRangesDefersAtThePageEndAndEndsAPageExactly)
{
    const std::string wide(90, 'w');
    // Of the default width of 96, the number takes 8 places and leaves 88 for text. The other 2 of
    // the 90 characters go to a second line, set in by 8 blanks.
    const std::string laidWide = wide.substr(0, 88) + "\r\n        " + wide.substr(88) + "\r\n";
    using Args = std::vector<std::string>;
    struct Case { const char* name; std::string contents; Args arguments; std::string printed; };
    // The heading uses two lines of a page, so /pf5 leaves three for text and /pf4 two; there page
    // 2 holds C and D. In the deferral row A and B leave one line free, but the wide line needs
    // two and moves whole to page 2. Text that exactly fills a page is still followed by the next
    // heading. At width 10 without numbers, a continued line starts with \c, which leaves eight
    // places.
    const Case cases[] = {
        {"line range", "A\nB\nC\nD\nE\n", {"/pf5", "/rl2:3", "T.TXT"},
         Header("T.TXT", 1, false) + Line(2, "B") + Line(3, "C") + "\f"},
        {"page range", "A\nB\nC\nD\nE\n", {"/pf4", "/rp2:2", "T.TXT"},
         Header("T.TXT", 2, false) + Line(3, "C") + Line(4, "D") + "\f"},
        {"deferral at the page end", "A\nB\n" + wide + "\n", {"/pf5", "T.TXT"},
         Header("T.TXT", 1, false) + Line(1, "A") + Line(2, "B") + Header("T.TXT", 2, true) + "    3   " +
             laidWide + "\f"},
        {"text ending at a page end", "A\nB\nC\n", {"/pf5", "/nf", "T.TXT"},
         Header("T.TXT", 1, false) + Line(1, "A") + Line(2, "B") + Line(3, "C") + Header("T.TXT", 2, true)},
        {"no numbers, width 10", "abcdefghijkl\n", {"/nln", "/pf:10", "T.TXT"},
         "T.TXT     \r\n\\c      \r\n\\c03-14-86\r\n\\c 09:30:5\r\n\\c8     \r\n\\cPage    \r\n"
         "\\c 1\r\n\r\nabcdefghij\r\n\\ckl\r\n\f"},
    };
    for (const auto& c : cases) {
        Machine m;
        m.Add("t.txt", c.contents);
        const Outcome o = m.Run(c.arguments);
        EXPECT_EQ(Escaped(o.out), Escaped(kBanner)) << c.name;
        EXPECT_EQ(Escaped(o.printed), Escaped(c.printed)) << c.name;
    }
}

}  // namespace

namespace {

// /proc/self/mem is a regular file whose read at offset 0 fails, whoever runs the test.
TEST(FoliosBinary, ReportsAFileThatCannotBeReadAndGoesOn)
{
    Machine m;
    // The link is made directly because the file behind it has no contents or time of the test's
    // choosing.
    ASSERT_EQ(symlink("/proc/self/mem", (m.drive + "/bad.txt").c_str()), 0);
    m.Add("good.txt", "fine\n");
    const Outcome o = m.Run({"/nf", "*.TXT"});
    EXPECT_EQ(Escaped(o.out),
              Escaped(kBanner + "BAD.TXT     \r\nRead error on data -- file closed.\r\n\aGOOD.TXT    \r\n"));
    const std::string good = Header("GOOD.TXT", 1, true) + Line(1, "fine");
    // Guards the subtraction below: with a shorter printout it would wrap around and substr would
    // throw.
    ASSERT_GE(o.printed.size(), good.size());
    // Just the start and the end are compared, because the date in the heading of BAD.TXT is not
    // under the test's control.
    EXPECT_EQ(o.printed.rfind("BAD.TXT ", 0), 0u);
    EXPECT_EQ(Escaped(o.printed.substr(o.printed.size() - good.size())), Escaped(good));
}

}  // namespace
