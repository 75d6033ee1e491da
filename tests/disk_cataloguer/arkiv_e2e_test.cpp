// The built arkiv binary run as a child with drives mapped to temporary directories and
// the keys on standard input: console bytes and listing bytes, the buffer limit with a
// real directory, a full disk, an unreadable drive, and real Ctrl-C keys on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/disk_cataloguer/test_support.h"
#include "tests/support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using disk_cataloguer::testing_support::Escaped;

// Checks a built program from outside: what it writes to the console and into ARKIV01.DAT is
// compared with text put together from the constants below, in the order the session's phases
// print it. Tests that need drives make them as folders in a TempDir and hand their paths to the
// child as environment variables. RunArkiv gives the child all its keys at once from a file and
// returns its output and wait status. The terminal test instead types single keys and waits with
// ReadUntil for each prompt first. A TempDir takes its folders with it when it goes out of scope,
// so a listing must be read before the test returns.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes its random letters over the XXXXXX in place, so it needs a string it may
        // modify, not a literal or a const path.
        std::string pattern = (fs::temp_directory_path() / "arkiv-e2e-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal instead of throwing, which in a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path Sub(const std::string& name) const
    {
        fs::create_directories(path / name);
        return path / name;
    }
    fs::path path;
};

// A file of `size` bytes whose modification time is the given UTC time.
void WriteFile(const fs::path& path, size_t size, int year, int month, int day, int hour, int minute)
{
    // The temporary stream is closed at the end of this statement. The time must be set after
    // that, since a later flush would move the modification time to now.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    const timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using testing_support::ReadAll;

// The child gets this list in place of the test's own environment, so no drive setting of the host
// reaches it. TZ=UTC makes the times in the listing equal the UTC times that WriteFile sets.
std::vector<std::string> Environment(const std::map<std::string, std::string>& drives)
{
    std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : drives)
        env.push_back(name + "=" + value);
    return env;
}

// Builds the null-terminated pointer array that execve expects. The pointers lead into the given
// strings, which must stay alive and unchanged while the array is in use.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The status is the raw value from waitpid, to be read with the W macros. The initial -1 does not
// pass WIFEXITED, so a run that never started cannot look like a clean exit.
struct Result {
    std::string out;
    int status = -1;
};

// Runs arkiv with the keys on standard input; fileSizeLimit > 0 caps the files it writes.
Result RunArkiv(const std::map<std::string, std::string>& drives, const std::string& keys,
                std::vector<std::string> args = {}, rlim_t fileSizeLimit = 0)
{
    TempDir io;
    const fs::path keyFile = io.path / "keys";
    std::ofstream(keyFile, std::ios::binary) << keys;
    std::vector<std::string> env = Environment(drives);
    args.insert(args.begin(), ARKIV_BINARY);
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(keyFile.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        close(out[0]);
        if (fileSizeLimit > 0) {
            // The limit and the ignored signal both survive execve. With SIGXFSZ ignored, a write
            // past the limit fails with an error that the program can report, instead of killing
            // it. Pipes are not subject to the limit, so the console output still arrives whole.
            const rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        execve(ARKIV_BINARY, Pointers(args).data(), Pointers(env).data());
        // Reached only if execve failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    // While the parent holds a write end open, the read loop below never sees the end of the
    // output. The output is drained before waitpid, because a child blocked on a full pipe would
    // never exit.
    close(out[1]);
    Result result;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        result.out.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

// The literal is split because a hex escape takes every hex digit that follows: "\x1BE" would be
// read as one escape, E included.
const std::string kClear = "\x1B" "E";
const std::string kVersion = "\r\nARKIV Version 1.25\r\n";
const std::string kDrivePrompt =
    "\r\n\nUse Cntrl-C to begin next program phase.\r\nEnter drive to catalog <default drive>   >";
const std::string kPreparing = "\r\n\nPreparing file.\r\n\n";
const std::string kAnother = "\r\nAnother catalog session?  (R,Y,N,A,S,K,D)  <N>   >";
std::string ListingPrompt(char drive, const char* number)
{
    return std::string("\r\nUse Cntrl-C to quit.\r\nPlace a disk in drive ") + drive + ": for ARKIV" + number +
           ".DAT creation and\r\npress any other key when ready.....";
}
const std::string kColumns = "\r\n\n  Name   Ext    Size     Date     Time   No. Media\r\r\n";

// The tens of the year are not reduced to one digit. 1985 gives 85 and "85", but 2026 gives 126:
// 126 / 10 is 12, 0x30 | 12 is '<', and the year reads "<6". The date is taken in UTC to match the
// child's TZ.
std::string ListingDateToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[40];
    const int year = tm.tm_year;  // years since 1900, written by the two-character rule
    std::snprintf(date, sizeof date, "%02d-%02d-%c%c", tm.tm_mon + 1, tm.tm_mday, 0x30 | (year / 10), '0' + year % 10);
    return date;
}

TEST(ArkivBinary, CataloguesTwoDisksSortedBySwitchAndListsOnTheStartDrive)
{
    TempDir dir;
    const fs::path a = dir.Sub("a"), b = dir.Sub("b"), e = dir.Sub("e");
    WriteFile(b / "report.txt", 957, 1985, 11, 3, 14, 7);
    WriteFile(b / ".io.sys", 10, 1985, 1, 1, 0, 0);
    WriteFile(e / "NOTES.DOC", 128, 1986, 3, 5, 9, 30);
    fs::create_directories(e / "subdir");
    // The keys in order: b and e catalogue two drives, Enter adds nothing to the expected console
    // text, Ctrl-C moves on to the listing prompt, the blank answers "press any other key", and N
    // declines another session.
    const Result r = RunArkiv({{"ZDOS_A", a}, {"ZDOS_B", b}, {"ZDOS_E", e}, {"ZDOS_CURRENT", "A"}}, "be\r\x03 N", {"/s"});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    EXPECT_EQ(Escaped(r.out), Escaped(kClear + kVersion + kDrivePrompt + "B:" + kDrivePrompt + "E:" + kDrivePrompt +
                                      ListingPrompt('A', "01") + kPreparing + kAnother + kClear));
    // NOTES.DOC from the second disk stands before REPORT.TXT from the first. Neither .io.sys nor
    // the subdirectory is listed or counted, so the total is 2, and 14:07 appears as 2:07p.
    EXPECT_EQ(Escaped(ReadAll(a / "ARKIV01.DAT")),
              Escaped("\r\nARKIV Listing Date: " + ListingDateToday() + kColumns +
                      "NOTES    DOC      128   3-05-86   9:30a  002   W\r\n"
                      "REPORT   TXT      957  11-03-85   2:07p  001B  5\r\n"
                      "\r\nFiles suppressed:       0\r\nTotal file(s):          2\r\n\r\n\x1A"));
}

TEST(ArkivBinary, HelpAndAnOverlongTail)
{
    const Result help = RunArkiv({}, "", {"/x"});
    EXPECT_TRUE(help.out.starts_with(kVersion + "\r\n\nARKIV is a disk cataloging program for ZDOS.")) << Escaped(help.out);
    EXPECT_TRUE(help.out.ends_with("    ?      Print this message.\r\n\n\n\n\n\n\n\n")) << Escaped(help.out);
    // One argument of 130 characters is refused before any console output: not even the clear
    // sequence or the version line appears.
    const Result tooLong = RunArkiv({}, "", {std::string(130, 'x')});
    EXPECT_TRUE(WIFEXITED(tooLong.status) && WEXITSTATUS(tooLong.status) == 2);
    EXPECT_EQ(tooLong.out, "");
}

TEST(ArkivBinary, ADirectoryOf1982FilesDoesNotFitAnd1981Do)
{
    TempDir dir;
    const fs::path a = dir.Sub("a"), b = dir.Sub("b");
    for (int i = 0; i < 1982; ++i)
        // Appended, not a short literal + a temporary string: GCC 12 at -O2 reports a false
        // -Wrestrict inside that operator+.
        std::ofstream(b / std::string("F").append(std::to_string(i)).append(".TXT"));
    const std::map<std::string, std::string> drives = {{"ZDOS_A", a}, {"ZDOS_B", b}, {"ZDOS_CURRENT", "A"}};
    // No Ctrl-C among the keys here: after the full buffer the program goes straight to the
    // listing prompt, so the blank answers that and N ends the run.
    const Result full = RunArkiv(drives, "b N");
    EXPECT_EQ(Escaped(full.out),
              Escaped(kClear + kVersion + kDrivePrompt + "B:" + "\r\n\nInternal buffer is full.  This disk will be ignored.\r\n" +
                      ListingPrompt('A', "01") + kPreparing + kAnother + kClear));
    EXPECT_TRUE(ReadAll(a / "ARKIV01.DAT").ends_with(kColumns + "Total file(s):          0\r\n\r\n\x1A"));

    fs::remove(b / "F0.TXT");
    const Result fits = RunArkiv(drives, "b\r\x03 N");
    EXPECT_EQ(fits.out.find("Internal buffer"), std::string::npos);
    const std::string listing = ReadAll(a / "ARKIV01.DAT");
    EXPECT_TRUE(listing.ends_with("\r\n\r\nTotal file(s):       1981\r\n\r\n\x1A")) << Escaped(listing.substr(listing.size() - 60));
    // 84 + 2 bytes are the date line and the column heading, then come 1981 rows of 50 bytes with
    // their CR LF, an empty line of 2, the total line of 27, and CR LF with the closing 0x1A as 3.
    EXPECT_EQ(listing.size(), 84u + 2 + 1981u * 50 + 2 + 27 + 3);
}

TEST(ArkivBinary, AFullDiskReportsTheWriteErrorAndKeepsTheCatalogue)
{
    TempDir dir;
    const fs::path a = dir.Sub("a"), b = dir.Sub("b");
    WriteFile(b / "ONE.TXT", 1, 1990, 1, 1, 0, 0);
    // The whole listing would take 168 bytes: 86 of heading, a row of 50 and 32 at the end. A
    // limit of 100 therefore cuts it 14 bytes into the row.
    const Result r = RunArkiv({{"ZDOS_A", a}, {"ZDOS_B", b}, {"ZDOS_CURRENT", "A"}}, "b\r\x03 N", {}, 100);
    // The listing's last bytes did not fit at its close: lost output, exit status 1.
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1);
    EXPECT_EQ(Escaped(r.out), Escaped(kClear + kVersion + kDrivePrompt + "B:" + kDrivePrompt + ListingPrompt('A', "01") +
                                      kPreparing + "\a\r\nFile write error.\r\n" + kAnother + kClear));
    const std::string kept = ReadAll(a / "ARKIV01.DAT");
    EXPECT_EQ(kept.size(), 100u);
    EXPECT_TRUE(kept.starts_with("\r\nARKIV Listing Date: ")) << Escaped(kept);
}

TEST(ArkivBinary, AnUnreadableDriveIsADiskError)
{
    TempDir dir;
    const fs::path a = dir.Sub("a");
    // The disk error leads back to the drive prompt, so Ctrl-C is still needed to move on. N then
    // serves as the "any other key", and the end of the keys answers the last question.
    const Result r = RunArkiv({{"ZDOS_A", a}, {"ZDOS_B", (dir.path / "missing").string()}, {"ZDOS_CURRENT", "A"}}, "b\r\x03N");
    EXPECT_EQ(Escaped(r.out), Escaped(kClear + kVersion + kDrivePrompt + "B:" + "\r\n\n\aDisk error.\r\n" + kDrivePrompt +
                                      ListingPrompt('A', "01") + kPreparing + kAnother + kClear));
}

// Reads the terminal's output until `text` has appeared behind what was seen before (or a
// few seconds have passed). The terminal may turn LF into CR LF, so texts are single lines.
struct TerminalOutput {
    std::string seen;
    size_t cursor = 0;  // where the next text is looked for
};

// Searches all the output gathered so far from the cursor on, so a text split over two reads is
// still found and one already matched is not matched again. The search comes before the deadline
// check, so text that has arrived counts even when time is up.
bool ReadUntil(int master, TerminalOutput& output, const std::string& text)
{
    std::string& seen = output.seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (const size_t at = seen.find(text, output.cursor); at != std::string::npos) {
            output.cursor = at + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p = {master, POLLIN, 0};
        // The short wait lets the loop look at the deadline again when the terminal stays silent.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
}

TEST(ArkivBinary, CtrlCKeysOnATerminalAndTheTerminalRestoredAfter)
{
    TempDir dir;
    const fs::path a = dir.Sub("a"), b = dir.Sub("b");
    WriteFile(b / "ONE.TXT", 1, 1990, 1, 1, 0, 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    std::vector<std::string> env = Environment({{"ZDOS_A", a}, {"ZDOS_B", b}, {"ZDOS_CURRENT", "A"}});
    std::vector<std::string> args = {ARKIV_BINARY};
    const pid_t pid = fork();
    if (pid == 0) {
        // Only a session leader without a controlling terminal can take one, so setsid must come
        // before TIOCSCTTY. With the slave as controlling terminal, a typed Ctrl-C can reach the
        // child as a signal as well as a byte.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        execve(ARKIV_BINARY, Pointers(args).data(), Pointers(env).data());
        _exit(127);
    }
    TerminalOutput seen;
    // Sends exactly one byte and no Enter, so the program has to take keys singly.
    const auto type = [&](const char* keys) { ASSERT_EQ(write(master, keys, 1), 1); };
    EXPECT_TRUE(ReadUntil(master, seen, "<default drive>   >"));
    type("b");
    EXPECT_TRUE(ReadUntil(master, seen, "B:"));
    // The same prompt text as before; the cursor makes this wait for its second appearance, which
    // shows that drive B is done.
    EXPECT_TRUE(ReadUntil(master, seen, "<default drive>   >"));
    type("\x03");
    EXPECT_TRUE(ReadUntil(master, seen, "when ready....."));
    type(" ");
    EXPECT_TRUE(ReadUntil(master, seen, "<N>   >"));
    type("\x03");  // at "Another catalog session?" a Ctrl-C ends the program
    int status = -1;
    // Keeps reading the master so that the child can finish its last output before the blocking
    // waitpid.
    ReadUntil(master, seen, "\x1B[2J");
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // On a terminal the clear appears as these two sequences, where the runs on a pipe show ESC E.
    EXPECT_NE(seen.seen.find("\x1B[H\x1B[2J"), std::string::npos) << Escaped(seen.seen);
    EXPECT_TRUE(ReadAll(a / "ARKIV01.DAT").find("ONE      TXT        1") != std::string::npos);

    // The test kept its own slave descriptor open, so the settings can still be read after the
    // child has gone. Single-key input without echo changes c_lflag, and a missing restore would
    // show there.
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    close(master);
    close(slave);
}

}  // namespace
