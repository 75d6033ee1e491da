// The pieces the end of a run is made of: the descriptor handle (closed once, moved,
// never closed twice) and the retry of an interrupted call beside it, the drain of a
// buffer into a full pipe (waited for, and ended by a signal), the wait that a signal
// cuts short, and the line on standard error that a long path never cuts, with the
// line about a drive's mapping.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/run/file_descriptor.h"
#include "platform/host/run/host_run.h"
#include "platform/host/run/host_signals.h"

namespace {

using platform::host::DrainBuffer;
using platform::host::DrainEnd;
using platform::host::FileDescriptor;
using platform::host::kMaxErrorLine;
using platform::host::Shortenable;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs `body` in a child process (it installs the run's signal handlers, which the test
// binary must not get); returns its wait status and what it wrote to standard error.
template <typename Body>
std::pair<int, std::string> InChild(Body body, int signal = 0)
{
    int ready[2];
    int errors[2];
    if (::pipe(ready) != 0 || ::pipe(errors) != 0)
        return {-1, ""};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(errors[0]);
        ::dup2(errors[1], 2);
        platform::host::signals::Install();
        body(ready[1]);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(errors[1]);
    // The child says it is about to wait; a signal sent from here on is in time, since
    // one that comes before the wait leaves the wake pipe readable.
    char said = 0;
    if (::read(ready[0], &said, 1) == 1 && signal != 0)
        ::kill(pid, signal);
    const std::string err = ReadAll(errors[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(errors[0]);
    return {status, err};
}

TEST(FileDescriptor, ClosesOnceWhenItGoesAndAMovedFromHandleClosesNothing)
{
    int number = -1;
    {
        FileDescriptor first(::open("/dev/null", O_RDONLY));
        number = first.Get();
        ASSERT_TRUE(IsOpen(number));
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.IsOpen());
        EXPECT_EQ(second.Get(), number);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), number);
        EXPECT_TRUE(IsOpen(number));
        // The moved-from handles go first: the descriptor stays open.
        first = FileDescriptor();
        second = FileDescriptor();
        EXPECT_TRUE(IsOpen(number));
    }
    EXPECT_FALSE(IsOpen(number));
    // Never twice: a handle that has closed its descriptor does not close the next file
    // given the same number.
    FileDescriptor closing(::open("/dev/null", O_RDONLY));
    const int reused = closing.Get();
    closing.Close();
    const int other = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(other, reused);
    closing.Close();
    closing = FileDescriptor();
    EXPECT_TRUE(IsOpen(other));
    // Taking another descriptor closes the one held; releasing gives it up open.
    FileDescriptor replaced(::open("/dev/null", O_RDONLY));
    const int old = replaced.Get();
    replaced.Reset(::open("/dev/null", O_RDONLY));
    EXPECT_FALSE(IsOpen(old));
    const int kept = replaced.Release();
    EXPECT_FALSE(replaced.IsOpen());
    EXPECT_TRUE(IsOpen(kept));
    ::close(kept);
    ::close(other);
}

TEST(RetryOnInterrupt, CallsAgainOnlyAfterEintrAndGivesTheFirstOtherResult)
{
    // What each call returns and leaves in errno; the case ends at its last step.
    struct Step { ssize_t result; int error; };
    struct Case { const char* name; std::vector<Step> steps; };
    const Case cases[] = {
        {"interrupted twice, then done", {{-1, EINTR}, {-1, EINTR}, {5, 0}}},
        {"another failure, at once", {{-1, EAGAIN}}},
        {"interrupted, then another failure", {{-1, EINTR}, {-1, EIO}}},
        {"an end of file, at once", {{0, 0}}},
        // A call that succeeds leaves errno as it was: an EINTR from before is no failure.
        {"a success with EINTR left in errno", {{7, EINTR}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t calls = 0;
        const ssize_t result = platform::host::RetryOnInterrupt([&] {
            // A call past the last step fails in a way no step does.
            const Step step = calls < c.steps.size() ? c.steps[calls] : Step{-1, EBADMSG};
            ++calls;
            errno = step.error;
            return step.result;
        });
        EXPECT_EQ(calls, c.steps.size());
        EXPECT_EQ(result, c.steps.back().result);
        EXPECT_EQ(errno, c.steps.back().error);
    }
}

TEST(DrainBuffer, ARunWaitsForRoomInAFullPipeUntilEveryByteIsThere)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    FileDescriptor readSide(fds[0]);
    FileDescriptor writeSide(fds[1]);
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    // Without a run nothing waits: the full pipe fails the drain where it stands.
    size_t before = 0;
    const auto refused = DrainBuffer(writeSide.Get(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                     before, {});
    EXPECT_EQ(refused.end, DrainEnd::Failed);
    EXPECT_EQ(refused.error, EAGAIN);
    EXPECT_GT(before, 0u);
    std::string got;
    std::thread reader([&] { got = ReadAll(readSide.Get()); });
    platform::host::HostRun run("drain", -1);
    size_t sent = before;
    const auto outcome = DrainBuffer(writeSide.Get(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                     sent, {.run = &run});
    writeSide.Close();
    reader.join();
    EXPECT_EQ(outcome.end, DrainEnd::Done);
    EXPECT_EQ(sent, bytes.size());
    EXPECT_TRUE(got == bytes);
    // A reader that is gone is a failed write, named by its errno.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    FileDescriptor orphan(fds[1]);
    ::signal(SIGPIPE, SIG_IGN);
    const auto broken = DrainBuffer(orphan.Get(), "x");
    ::signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(broken.end, DrainEnd::Failed);
    EXPECT_EQ(broken.error, EPIPE);
}

// A drain held by a pipe nobody reads gives way to SIGTERM: the run ends there, by the
// signal, with its line; and to a watched process that ends.
TEST(DrainBuffer, ASignalEndsTheRunThatAFullPipeHolds)
{
    const auto [status, err] = InChild(
        [](int ready) {
            int fds[2];
            if (::pipe2(fds, O_NONBLOCK) != 0)
                return;
            platform::host::HostRun run("drain", 2);
            const std::string bytes(1 << 20, 'b');
            size_t sent = 0;
            (void)!::write(ready, "w", 1);
            (void)DrainBuffer(fds[1], {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, sent,
                              {.run = &run});
            ::_exit(3);  // never here: the signal ends the run
        },
        SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(err, "drain: terminated\n");

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    FileDescriptor readSide(fds[0]);
    FileDescriptor writeSide(fds[1]);
    int ended[2];
    ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
    FileDescriptor endRead(ended[0]);
    ::close(ended[1]);  // readable at once: the watched process has ended
    platform::host::HostRun run("drain", -1);
    const std::string bytes(1 << 20, 'b');
    size_t sent = 0;
    const auto outcome = DrainBuffer(writeSide.Get(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                     sent, {.run = &run, .watch = endRead.Get()});
    EXPECT_EQ(outcome.end, DrainEnd::PeerEnded);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, bytes.size());
}

TEST(AwaitDescriptor, ASignalEndsAWaitThatNothingElseWouldEnd)
{
    const auto [status, err] = InChild(
        [](int ready) {
            int fds[2];
            if (::pipe(fds) != 0)
                return;
            (void)!::write(ready, "w", 1);
            const auto waited = platform::host::AwaitDescriptor(fds[0], POLLIN, -1);
            // The SIGINT is held, not acted on: the wait only ended.
            ::_exit(waited.signalled && !waited.ready && platform::host::signals::TakeInterrupt() ? 0 : 4);
        },
        SIGINT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(err, "");
    // Without a signal, a descriptor that is ready ends it, and a look does not wait.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FileDescriptor readSide(fds[0]);
    FileDescriptor writeSide(fds[1]);
    EXPECT_FALSE(platform::host::AwaitDescriptor(readSide.Get(), POLLIN, 0).ready);
    ASSERT_EQ(::write(writeSide.Get(), "x", 1), 1);
    EXPECT_TRUE(platform::host::AwaitDescriptor(readSide.Get(), POLLIN, -1).ready);
}

TEST(ErrorLine, ALongPathIsShortenedInItsMiddleAndTheLineKeepsItsEnd)
{
    std::array<char, platform::host::kMaxErrorLine> line{};
    const std::string path = "/start" + std::string(5000, 'p') + "/end.txt";
    const size_t n = platform::host::ComposeErrorLine(
        line, "folios", {"printer \"", platform::host::Shortenable(path), "\": cannot open: No such file or directory",
                         "; 123 bytes not delivered"});
    const std::string text(line.data(), n);
    EXPECT_LE(n, platform::host::kMaxErrorLine);
    EXPECT_TRUE(text.starts_with("folios: printer \"/start")) << text;
    EXPECT_TRUE(text.ends_with("/end.txt\": cannot open: No such file or directory; 123 bytes not delivered\n")) << text;
    EXPECT_NE(text.find("pp...pp"), std::string::npos);
    EXPECT_EQ(text.size(), platform::host::kMaxErrorLine);
    // A line that fits is left whole, and one without shortenable parts still ends in a
    // newline.
    const size_t whole = platform::host::ComposeErrorLine(line, "arkiv", {"ZDOS_A=\"", platform::host::Shortenable("/a"), "\""});
    EXPECT_EQ(std::string(line.data(), whole), "arkiv: ZDOS_A=\"/a\"\n");
    const size_t cut = platform::host::ComposeErrorLine(line, "arkiv", {std::string(3000, 'x')});
    EXPECT_EQ(cut, platform::host::kMaxErrorLine);
    EXPECT_EQ(line[cut - 1], '\n');
}

TEST(MappingLine, StartsWithTheDrivesSettingAndMappingAsTheLinesBuiltPartByPartDid)
{
    EXPECT_STREQ(platform::host::DriveSettingName('A').data(), "ZDOS_A");
    EXPECT_STREQ(platform::host::DriveSettingName('P').data(), "ZDOS_P");
    std::array<char, kMaxErrorLine> line{};
    const size_t n = platform::host::ComposeMappingLine(
        line, "arkiv", 'C', "/media/disks.lst",
        {"cannot read the disk list: ", "No such file or directory", "; drive ", "C:", " has no disks"});
    EXPECT_EQ(std::string(line.data(), n),
              "arkiv: ZDOS_C=\"/media/disks.lst\": cannot read the disk list: No such file or directory; drive C: "
              "has no disks\n");
    // A mapping too long for the line is cut in its middle, byte for byte as the line of
    // its parts one by one was, and a second shortenable part keeps its place.
    const std::string mapping = "/start" + std::string(3000, 'm') + "/disks.lst";
    const std::string label = "disk" + std::string(400, 'l') + ".img";
    const size_t cut = platform::host::ComposeMappingLine(
        line, "arkiv", 'C', mapping, {"disk ", Shortenable(label), " cannot be read: ", "damaged"});
    const std::string text(line.data(), cut);
    std::array<char, kMaxErrorLine> byParts{};
    const size_t partsLength = platform::host::ComposeErrorLine(
        byParts, "arkiv",
        {"ZDOS_C", "=\"", Shortenable(mapping), "\": disk ", Shortenable(label), " cannot be read: ", "damaged"});
    EXPECT_EQ(text, std::string(byParts.data(), partsLength));
    EXPECT_EQ(cut, kMaxErrorLine);
    EXPECT_TRUE(text.starts_with("arkiv: ZDOS_C=\"/startmmmmmmmm")) << text;
    EXPECT_NE(text.find("mmm...mmm"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("mmm/disks.lst\": disk " + label + " cannot be read: damaged\n")) << text;
    // Written to a descriptor in one line, after a newline of its own when asked.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FileDescriptor readSide(fds[0]);
    FileDescriptor writeSide(fds[1]);
    EXPECT_TRUE(platform::host::WriteMappingLine(writeSide.Get(), "folios", 'P', "/x",
                                                 {"the disk cannot be read: ", "why"}, true));
    writeSide.Close();
    EXPECT_EQ(ReadAll(readSide.Get()), "\nfolios: ZDOS_P=\"/x\": the disk cannot be read: why\n");
}

}  // namespace
