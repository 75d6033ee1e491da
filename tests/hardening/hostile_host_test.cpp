// The real binaries on a host that works against them: links planted in a drive where a
// listing is created, FIFOs and devices named as disk lists and images, lists without
// end, and drives that can be listed but not read. Every run is bounded: a program that
// hangs is killed and the test fails on it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/escaped.h"
#include "tests/support/exec_line.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using testing_support::Escaped;

// A user with no rights of its own, for the runs that must not be root: a root process
// searches any directory whatever its mode.
constexpr uid_t kNobody = 65534;

// Reachable by the unprivileged runs below.
struct TempDir : testing_support::TempFolder {
    TempDir() : TempFolder("zdos-hostile", 0755) {}
};

using testing_support::ReadAll;
using testing_support::WriteAll;

struct Outcome {
    bool ended = false;  // false: still running at the deadline, killed
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs the program (`args`, the program first; `env` added to PATH and TZ) with every
// standard descriptor on a pipe, `input` the keys, as kNobody when `unprivileged` and the
// test runs as root. Kills it when it has not ended 20 seconds on: a hang is what these
// tests look for, and a healthy run takes milliseconds.
Outcome RunBinary(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  const std::string& input = "", bool unprivileged = false)
{
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    const testing_support::ExecLine line(args, extraEnv);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        line.Exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The keys are few: they fit the pipe at once.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0)
        ADD_FAILURE() << "keys not written";
    ::close(in[1]);
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&outcome.out, &outcome.err};
    int open = 2;
    bool late = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (late)
        ::kill(pid, SIGKILL);
    for (const pollfd& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.ended = !late;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

const std::string kFoliosBanner = "FOLIOS Version 4.07\r\nPrints text files as numbered, paginated listings.\r\n\n";
const std::string kDrivePrompt =
    "\r\n\nUse Cntrl-C to begin next program phase.\r\nEnter drive to catalog <default drive>   >";
const std::string kAnother = "\r\nAnother catalog session?  (R,Y,N,A,S,K,D)  <N>   >";
const std::string kDiskError = "\r\n\n\aDisk error.\r\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- Creating a file never follows a link --------------------------------------------

// ARKIV in drive C: (the drive directory "drive", with "outside" beside it) catalogues the
// empty drive and writes ARKIV01.DAT there: whatever answered to that name gives way to a
// new regular file, and nothing outside the drive changes.
TEST(HostileHost, ACreatedListingReplacesWhateverAnswersToItsNameAndNeverWritesThroughIt)
{
    struct Case {
        const char* what;
        void (*plant)(const fs::path& drive, const fs::path& outside);
    };
    const Case cases[] = {
        {"a dangling link into another folder",
         [](const fs::path& d, const fs::path&) { fs::create_symlink("../outside/planted.txt", d / "ARKIV01.DAT"); }},
        {"a link to a file outside",
         [](const fs::path& d, const fs::path&) { fs::create_symlink("../outside/SENTINEL", d / "ARKIV01.DAT"); }},
        {"a link in another case to a file outside",
         [](const fs::path& d, const fs::path&) { fs::create_symlink("../outside/SENTINEL", d / "arkiv01.dat"); }},
        {"a hard link to a file outside",
         [](const fs::path& d, const fs::path& o) { fs::create_hard_link(o / "SENTINEL", d / "ARKIV01.DAT"); }},
        {"a link to a folder outside",
         [](const fs::path& d, const fs::path&) { fs::create_directory_symlink("../outside", d / "ARKIV01.DAT"); }},
        {"a link to itself", [](const fs::path& d, const fs::path&) { fs::create_symlink("ARKIV01.DAT", d / "ARKIV01.DAT"); }},
        {"a FIFO", [](const fs::path& d, const fs::path&) { ::mkfifo((d / "ARKIV01.DAT").c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path drive = dir.Sub("drive"), outside = dir.Sub("outside");
        WriteAll(outside / "SENTINEL", "sentinel\n");
        c.plant(drive, outside);
        const Outcome run = RunBinary({ARKIV_BINARY}, {"ZDOS_C=" + drive.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=/dev/null"},
                                 "x\x03kn");
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(Contains(run.out, "Unable to open file.")) << Escaped(run.out);
        const fs::path listing = drive / "ARKIV01.DAT";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(listing)));
        EXPECT_EQ(ReadAll(listing).substr(0, 2), "\r\n");
        EXPECT_EQ(fs::hard_link_count(listing), 1u);
        EXPECT_EQ(ReadAll(outside / "SENTINEL"), "sentinel\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "planted.txt")));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(outside))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"SENTINEL"});
    }
}

// Reading is another matter: a link to a regular file is an ordinary file of the drive.
TEST(HostileHost, AFileReachedThroughALinkIsStillPrinted)
{
    TempDir dir;
    const fs::path drive = dir.Sub("drive"), outside = dir.Sub("outside");
    WriteAll(outside / "real.txt", "through the link\r\n");
    fs::create_symlink("../outside/real.txt", drive / "LINKED.TXT");
    const fs::path printer = dir.path / "printer";
    const Outcome run =
        RunBinary({FOLIOS_BINARY, "B:LINKED.TXT"}, {"ZDOS_B=" + drive.string(), "ZDOS_PRN=" + printer.string()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Contains(ReadAll(printer), "through the link")) << Escaped(ReadAll(printer));
}

// --- Nothing a mapping names can hang or exhaust the host ----------------------------

// Lists that are no regular file, and lists past their bounds, leave the drive without
// disks: both programs start, say why on standard error and treat the drive as empty.
TEST(HostileHost, ADiskListThatIsNoRegularFileOrTooLargeIsRefusedAtStart)
{
    TempDir dir;
    const fs::path fifo = dir.path / "list.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(dir.path / "folder");
    WriteAll(dir.path / "long", std::string(64 * 1024 + 1, '\n'));
    WriteAll(dir.path / "atLimit", std::string(64 * 1024, '\n'));
    std::string images;
    for (int i = 0; i < 4096; ++i) {
        images += 'd';
        images += std::to_string(i);
        images += ".img\n";
    }
    WriteAll(dir.path / "most", images);
    WriteAll(dir.path / "many", images + "one.img\n");
    struct Case {
        std::string list;
        const char* said;  // nullptr: the list is taken
    };
    const Case cases[] = {
        {fifo.string(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {(dir.path / "folder").string(), "not a regular file"},
        {(dir.path / "long").string(), "longer than 64 KiB"},
        {(dir.path / "many").string(), "more than 4,096 images"},
        {(dir.path / "atLimit").string(), nullptr},
        {(dir.path / "most").string(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const std::string mapping = "ZDOS_P=@" + c.list;
        const std::string said = c.said == nullptr ? ""
                                                   : "ZDOS_P=\"@" + c.list + "\": cannot read the disk list: " +
                                                         c.said + "; drive P: has no disks\n";
        // FOLIOS never uses P:, ARKIV only when asked to: the list is still read at start.
        const Outcome folios = RunBinary({FOLIOS_BINARY, "B:NONE.TXT"}, {mapping, "ZDOS_B=" + dir.path.string(),
                                                                     "ZDOS_PRN=/dev/null"});
        ASSERT_TRUE(folios.ended);
        EXPECT_EQ(folios.signal, 0);
        EXPECT_EQ(folios.out.substr(0, kFoliosBanner.size()), kFoliosBanner);
        EXPECT_EQ(folios.err, said.empty() ? "" : "folios: " + said);
        // ARKIV asked for P: finds the drive empty: the critical disk error, and on.
        const Outcome arkiv = RunBinary({ARKIV_BINARY}, {mapping, "ZDOS_C=" + dir.path.string(), "ZDOS_CURRENT=C",
                                                     "ZDOS_PRN=/dev/null"}, "p\r\x03 n");
        ASSERT_TRUE(arkiv.ended);
        EXPECT_TRUE(Contains(arkiv.out, "P:" + kDiskError + kDrivePrompt)) << Escaped(arkiv.out);
        EXPECT_TRUE(Contains(arkiv.out, kAnother)) << Escaped(arkiv.out);
        // A list taken hands out its first disk, named with its place (a missing file).
        const std::string taken = c.list == (dir.path / "most").string()
                                      ? "arkiv: drive P: disk 1 of 4096: " + (dir.path / "d0.img").string() + "\n"
                                      : "";
        EXPECT_EQ(arkiv.err, said.empty() ? taken : "arkiv: " + said);
        fs::remove(dir.path / "ARKIV01.DAT");
    }
}

// A FIFO or a device named inside a list is a disk that cannot be read, never a wait.
TEST(HostileHost, AnImageThatIsAFifoOrADeviceIsADiskThatCannotBeRead)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path / "disk.fifo").c_str(), 0644), 0);
    WriteAll(dir.path / "disks", "disk.fifo\n/dev/zero\n");
    const Outcome arkiv = RunBinary({ARKIV_BINARY}, {"ZDOS_A=@" + (dir.path / "disks").string(),
                                                 "ZDOS_C=" + dir.path.string(), "ZDOS_CURRENT=C",
                                                 "ZDOS_PRN=/dev/null"}, "a\ra\r\x03 n");
    ASSERT_TRUE(arkiv.ended);
    EXPECT_TRUE(Contains(arkiv.out, "A:" + kDiskError + kDrivePrompt + "A:" + kDiskError + kDrivePrompt))
        << Escaped(arkiv.out);
    // The same as a plain image mapping, for FOLIOS.
    const Outcome folios = RunBinary({FOLIOS_BINARY, "A:ANY.TXT"}, {"ZDOS_A=" + (dir.path / "disk.fifo").string(),
                                                                "ZDOS_PRN=/dev/null"});
    ASSERT_TRUE(folios.ended);
    EXPECT_TRUE(Contains(folios.err, "disk error on drive A:")) << folios.err;
}

// --- A drive that cannot be read is never an empty disk -------------------------------

// Run as a user without rights of its own, so that modes hold even where the tests run
// as root.
TEST(HostileHost, ADriveThatCannotBeSearchedOrHasAnEntryThatCannotBeReadIsNoDiskReady)
{
    TempDir dir;
    const fs::path unsearchable = dir.Sub("unsearchable");
    WriteAll(unsearchable / "FILE.TXT", "x");
    const fs::path emptyUnsearchable = dir.Sub("emptyUnsearchable");
    const fs::path locked = dir.Sub("locked");
    WriteAll(locked / "inside", "x");
    const fs::path blocked = dir.Sub("blocked");
    WriteAll(blocked / "FILE.TXT", "x");
    fs::create_symlink("../locked/inside", blocked / "LOCKED.TXT");
    for (const fs::path& d : {unsearchable, emptyUnsearchable, locked})
        ASSERT_EQ(::chmod(d.c_str(), 0644), 0);
    // The programs run from copies in the test's folder: the build folder may lie where
    // the unprivileged user cannot reach it (a clone in a private folder).
    const std::string foliosCopy = (dir.path / "folios").string(), arkivCopy = (dir.path / "arkiv").string();
    for (const auto& [from, to] : {std::pair{FOLIOS_BINARY, foliosCopy}, std::pair{ARKIV_BINARY, arkivCopy}})
        ASSERT_TRUE(fs::copy_file(from, to)) << to;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path.c_str(), kNobody, kNobody), 0);  // where ARKIV01.DAT goes
    }
    for (const fs::path& drive : {unsearchable, emptyUnsearchable, blocked}) {
        SCOPED_TRACE(drive.filename().string());
        const Outcome folios =
            RunBinary({foliosCopy, "B:*.*"}, {"ZDOS_B=" + drive.string(), "ZDOS_PRN=/dev/null"}, "", true);
        ASSERT_TRUE(folios.ended);
        EXPECT_EQ(folios.out, kFoliosBanner);
        EXPECT_EQ(folios.err, "folios: disk error on drive B: (" + drive.string() + "): Permission denied\n");
        const Outcome arkiv = RunBinary({arkivCopy}, {"ZDOS_B=" + drive.string(), "ZDOS_C=" + dir.path.string(),
                                                  "ZDOS_CURRENT=C", "ZDOS_PRN=/dev/null"}, "b\r\x03 n", true);
        ASSERT_TRUE(arkiv.ended);
        EXPECT_TRUE(Contains(arkiv.out, "B:" + kDiskError + kDrivePrompt)) << Escaped(arkiv.out);
    }
}

// Only a dangling link (its target missing, or a path through a file) and a link loop
// are left out without a word.
TEST(HostileHost, DanglingLinksAndLinkLoopsAreLeftOutOfAReadableDrive)
{
    TempDir dir;
    const fs::path drive = dir.Sub("drive");
    WriteAll(drive / "ONE.TXT", "the one file\r\n");
    fs::create_symlink("nowhere.txt", drive / "DANGLE.TXT");
    fs::create_symlink("ONE.TXT/inside", drive / "DANGLE2.TXT");
    fs::create_symlink("LOOP.TXT", drive / "LOOP.TXT");
    const fs::path printer = dir.path / "printer";
    const Outcome run = RunBinary({FOLIOS_BINARY, "B:*.*"}, {"ZDOS_B=" + drive.string(), "ZDOS_PRN=" + printer.string()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.err, "");
    const std::string printed = ReadAll(printer);
    EXPECT_TRUE(Contains(printed, "the one file")) << Escaped(printed);
    EXPECT_FALSE(Contains(printed, "DANGLE")) << Escaped(printed);
    EXPECT_FALSE(Contains(printed, "LOOP")) << Escaped(printed);
}

}  // namespace

// --- A large directory ---------------------------------------------------------------

// A wildcard over a directory of thousands of entries opens each file the search found,
// the one that answers to its short name: names made in no order, two names that differ
// only in case (the first in byte order keeps the plain name, the other gets an alias),
// and long names with their aliases. Every file is announced and printed once, in the
// search's order, with its own text.
TEST(HostileHost, AWildcardOverALargeDirectoryPrintsEachFileItFound)
{
    TempDir dir;
    const fs::path drive = dir.Sub("drive");
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        const int n = (i * 7919) % kFiles;  // made out of order
        char name[16];
        std::snprintf(name, sizeof name, "f%05d.txt", n);
        WriteAll(drive / name, "text of " + std::string(name) + "\r\n");
    }
    WriteAll(drive / "Same.txt", "text of Same.txt\r\n");
    WriteAll(drive / "same.txt", "text of same.txt\r\n");
    WriteAll(drive / "long name one.text", "text of long name one.text\r\n");
    WriteAll(drive / "long name two.text", "text of long name two.text\r\n");
    const fs::path printer = dir.path / "printer";
    const Outcome run = RunBinary({FOLIOS_BINARY, "B:*.*"}, {"ZDOS_B=" + drive.string(), "ZDOS_PRN=" + printer.string()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Host byte order: "Same.txt" before "f00000.txt" ... before "long name ..." and "same.txt".
    std::vector<std::pair<std::string, std::string>> expected = {{"SAME.TXT", "Same.txt"}};
    for (int n = 0; n < kFiles; ++n) {
        char shortName[16], hostName[16];
        std::snprintf(shortName, sizeof shortName, "F%05d.TXT", n);
        std::snprintf(hostName, sizeof hostName, "f%05d.txt", n);
        expected.emplace_back(shortName, hostName);
    }
    expected.insert(expected.end(), {{"LONGNA~1.TEX", "long name one.text"},
                                     {"LONGNA~2.TEX", "long name two.text"},
                                     {"SAME~1.TXT", "same.txt"}});
    const std::string printed = ReadAll(printer);
    size_t announced = 0, at = 0;
    for (const auto& [shortName, hostName] : expected) {
        SCOPED_TRACE(shortName);
        const size_t shown = run.out.find(shortName + std::string(12 - shortName.size(), ' ') + "\r\n", announced);
        ASSERT_NE(shown, std::string::npos);
        announced = shown + 1;
        const std::string text = "text of " + hostName + "\r\n";
        const size_t found = printed.find(text, at);
        ASSERT_NE(found, std::string::npos);
        at = found + text.size();
        EXPECT_EQ(printed.find(text, at), std::string::npos);
    }
}
