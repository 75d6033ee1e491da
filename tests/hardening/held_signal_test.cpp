// The real binaries over a drive whose listing would take a minute: a tar.bz2 of 47 KB
// whose one member is 32 GiB of zeros, made here from bzip2 streams laid end to end. A
// run that never uses the drive never lists it, and a SIGINT or SIGTERM sent while the
// drive is being listed (once the output before the drive's first use has been read)
// ends FOLIOS at once by that signal, ends ARKIV by SIGTERM, and is ARKIV's own Ctrl-C:
// the session goes on to its next phase without a disk error.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/support/child_process.h"
#include "tests/support/escaped.h"
#include "tests/support/file_bytes.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using testing_support::ChildProcess;
using testing_support::ChildSetup;
using testing_support::Escaped;

// Far under the minute the whole listing takes, far over the milliseconds a run takes.
constexpr int kGuardSeconds = 15;

// The processor time `pid` has used so far (user and system), from /proc.
std::chrono::milliseconds CpuTimeOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    // After the name: the state (field 3) and on to utime and stime (fields 14, 15).
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i < 14; ++i)
        fields >> field;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Waits until the child has worked `cpu` since it was started: at the drive's first use
// it does nothing but list, so a signal then finds it in the middle of the listing,
// whatever the machine's load.
bool AwaitWork(pid_t pid, std::chrono::milliseconds cpu)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
    while (CpuTimeOf(pid) < cpu) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        ::poll(nullptr, 0, 5);
    }
    return true;
}

class HeldSignal : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<fat_test::TempDir>();
        const std::string in = "cd " + Quote(dir->path) + " && ";
        // The header of a sparse 32 GiB file, then 1,024 streams of 32 MiB of zeros each
        // and the archive's end: bzip2 reads streams laid end to end as one.
        ready = RunTool(in + "mkdir a && printf 'hello\\r\\n' > a/HELLO.TXT && truncate -s 32G big.img && "
                             "{ tar -cf - --format=gnu big.img 2>/dev/null | head -c 512 | bzip2; } > head.bz2 && "
                             "rm big.img && head -c 32M /dev/zero | bzip2 -9 > unit.bz2 && "
                             "head -c 10240 /dev/zero | bzip2 > end.bz2");
        if (!ready)
            return;
        std::string bytes = testing_support::ReadAll(*dir / "head.bz2");
        const std::string unit = testing_support::ReadAll(*dir / "unit.bz2");
        for (int i = 0; i < 1024; ++i)
            bytes += unit;
        bytes += testing_support::ReadAll(*dir / "end.bz2");
        testing_support::WriteAll(*dir / "slow.tar.bz2", bytes);
        testing_support::WriteAll(*dir / "slow.lst", "slow.tar.bz2\n");
        testing_support::WriteAll(*dir / "keys", "b");
    }
    static void TearDownTestSuite() { dir.reset(); }

    static ChildSetup Setup(const char* binary, const std::string& mappingB, std::vector<std::string> args = {})
    {
        ChildSetup setup;
        setup.argv = {binary};
        setup.argv.insert(setup.argv.end(), args.begin(), args.end());
        setup.env = {"ZDOS_A=" + (*dir / "a"), "ZDOS_B=" + mappingB, "ZDOS_CURRENT=A", "ZDOS_PRN=/dev/null"};
        setup.cwd = *dir / "a";
        setup.input = *dir / "keys";
        return setup;
    }

    static inline std::unique_ptr<fat_test::TempDir> dir;
    static inline bool ready = false;
};

TEST_F(HeldSignal, ADriveThatIsNeverUsedIsNeverListed)
{
    ASSERT_TRUE(ready);
    ChildProcess run(Setup(FOLIOS_BINARY, *dir / "slow.tar.bz2", {"HELLO.TXT"}));
    ASSERT_EQ(run.Wait(kGuardSeconds), 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(HeldSignal, ASignalDuringAListingEndsTheRunOrIsArkivsCtrlC)
{
    ASSERT_TRUE(ready);
    const std::string foliosBanner = "Prints text files as numbered, paginated listings.\r\n\n";
    const std::string arkivDrive = "Enter drive to catalog <default drive>   >B:";
    struct Case {
        const char* binary;
        const char* mapping;  // of B:, in the test's folder
        int signal;
        const std::string& shown;  // the output before the drive's first use
        const char* said;          // on standard error; nullptr: ARKIV's session goes on
    };
    const Case cases[] = {
        {FOLIOS_BINARY, "slow.tar.bz2", SIGINT, foliosBanner, "folios: interrupted\n"},
        {FOLIOS_BINARY, "slow.tar.bz2", SIGTERM, foliosBanner, "folios: terminated\n"},
        {FOLIOS_BINARY, "@slow.lst", SIGINT, foliosBanner, "folios: interrupted\n"},
        {ARKIV_BINARY, "slow.tar.bz2", SIGTERM, arkivDrive, "arkiv: terminated\n"},
        {ARKIV_BINARY, "slow.tar.bz2", SIGINT, arkivDrive, nullptr},
        {ARKIV_BINARY, "@slow.lst", SIGINT, arkivDrive, nullptr},
    };
    for (const Case& c : cases) {
        std::string mapping = *dir / (c.mapping[0] == '@' ? c.mapping + 1 : c.mapping);
        if (c.mapping[0] == '@')
            mapping.insert(mapping.begin(), '@');
        SCOPED_TRACE(testing::Message() << c.binary << " B:=" << c.mapping << " signal " << c.signal);
        const bool folios = std::string(c.binary) == FOLIOS_BINARY;
        ChildProcess run(Setup(c.binary, mapping, folios ? std::vector<std::string>{"B:X.TXT"} : std::vector<std::string>{}));
        ASSERT_TRUE(run.AwaitOutput(c.shown, kGuardSeconds)) << Escaped(run.out);
        ASSERT_TRUE(AwaitWork(run.pid, std::chrono::milliseconds(300)));
        ASSERT_EQ(::kill(run.pid, c.signal), 0);
        const int status = run.Wait(kGuardSeconds);
        ASSERT_NE(status, -1) << "still running " << kGuardSeconds << " s after the signal";
        if (c.said != nullptr) {
            EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == c.signal) << run.waitStatus;
            EXPECT_EQ(run.err, c.said);
            continue;
        }
        // ARKIV's Ctrl-C: the capture cut short is no damage (no disk error, no line),
        // and the session goes on to the listing phase, then ends with its keys.
        EXPECT_EQ(status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const size_t at = run.out.find(arkivDrive);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(run.out.substr(at + arkivDrive.size(), 37), "\r\nUse Cntrl-C to quit.\r\nPlace a disk ")
            << Escaped(run.out);
        EXPECT_EQ(run.out.find("Disk error"), std::string::npos) << Escaped(run.out);
    }
}

}  // namespace
