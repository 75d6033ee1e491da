// The run of host_run.h. Takes the program name for its lines on standard error; the
// host console, files, printer and drives call it.
#include "platform/host/run/host_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

constexpr int kCtrlCStatus = 130;
constexpr int kDiskErrorStatus = 1;
constexpr std::string_view kEllipsis = "...";
// A part shortened keeps at least this much of its start and end around the "...".
constexpr size_t kShortenedKeep = 8;

// The parts of one line: a lead (the setting and mapping a line is about; none for most
// lines) and the rest, taken as one list in that order without copying either.
class LineParts {
public:
    LineParts(std::span<const LinePart> lead, std::span<const LinePart> rest) : lead(lead), rest(rest) {}
    size_t Size() const { return lead.size() + rest.size(); }
    const LinePart& operator[](size_t i) const { return i < lead.size() ? lead[i] : rest[i - lead.size()]; }

private:
    std::span<const LinePart> lead;
    std::span<const LinePart> rest;
};

std::span<const LinePart> AsSpan(std::initializer_list<LinePart> parts) { return {parts.begin(), parts.size()}; }

// ComposeErrorLine's line of `parts`.
size_t ComposeLine(std::span<char, kMaxErrorLine> line, std::string_view program, const LineParts& parts,
                   bool newlineFirst)
{
    // The room the parts may take: the line less the program's name, ": " and the
    // newlines.
    size_t total = program.size() + 2 + 1 + (newlineFirst ? 1 : 0);
    for (size_t i = 0; i < parts.Size(); ++i)
        total += parts[i].text.size();
    // What the shortenable parts must give up, taken from the longest first.
    size_t excess = total > line.size() ? total - line.size() : 0;
    std::array<size_t, 16> cut{};
    while (excess > 0) {
        size_t longest = cut.size();
        size_t longestSize = 0;
        for (size_t i = 0; i < parts.Size() && i < cut.size(); ++i) {
            const LinePart& part = parts[i];
            if (part.shortenable && cut[i] == 0 && part.text.size() > longestSize) {
                longest = i;
                longestSize = part.text.size();
            }
        }
        if (longest == cut.size() || longestSize <= 2 * kShortenedKeep + kEllipsis.size())
            break;
        const size_t removable = longestSize - 2 * kShortenedKeep;  // the "..." takes 3 of it back
        const size_t take = std::min(removable, excess + kEllipsis.size());
        cut[longest] = take;
        excess -= std::min(excess, take - kEllipsis.size());
    }
    size_t n = 0;
    // The newline at the end always has its place; what does not fit besides it (only
    // when parts that are never shortened fill the line) is cut at the end.
    const size_t room = line.size() - 1;
    const auto add = [&](std::string_view text) {
        const size_t take = std::min(text.size(), room - n);
        std::memcpy(line.data() + n, text.data(), take);
        n += take;
    };
    if (newlineFirst)
        add("\n");
    add(program);
    add(": ");
    for (size_t i = 0; i < parts.Size(); ++i) {
        const LinePart& part = parts[i];
        const size_t c = i < cut.size() ? cut[i] : 0;
        if (c == 0) {
            add(part.text);
        } else {
            const size_t kept = part.text.size() - c;
            const size_t head = (kept + 1) / 2;
            add(part.text.substr(0, head));
            add(kEllipsis);
            add(part.text.substr(part.text.size() - (kept - head)));
        }
    }
    line[n++] = '\n';
    return n;
}

// Writes a composed line to `fd` in one write, so that it reaches standard error whole.
bool WriteLine(int fd, std::span<const char> line)
{
    return DrainBuffer(fd, std::string_view(line.data(), line.size())).end == DrainEnd::Done;
}

}  // namespace

size_t ComposeErrorLine(std::span<char, kMaxErrorLine> line, std::string_view program,
                        std::initializer_list<LinePart> parts, bool newlineFirst)
{
    return ComposeLine(line, program, LineParts({}, AsSpan(parts)), newlineFirst);
}

bool WriteErrorLine(int fd, std::string_view program, std::initializer_list<LinePart> parts, bool newlineFirst)
{
    std::array<char, kMaxErrorLine> line;
    return WriteLine(fd, std::span(line).first(ComposeErrorLine(line, program, parts, newlineFirst)));
}

size_t ComposeMappingLine(std::span<char, kMaxErrorLine> line, std::string_view program, char letter,
                          std::string_view mapping, std::initializer_list<LinePart> rest, bool newlineFirst)
{
    const std::array<char, 7> name = DriveSettingName(letter);
    const LinePart lead[] = {std::string_view(name.data(), name.size() - 1), "=\"", Shortenable(mapping), "\": "};
    return ComposeLine(line, program, LineParts(lead, AsSpan(rest)), newlineFirst);
}

bool WriteMappingLine(int fd, std::string_view program, char letter, std::string_view mapping,
                      std::initializer_list<LinePart> rest, bool newlineFirst)
{
    std::array<char, kMaxErrorLine> line;
    return WriteLine(fd, std::span(line).first(ComposeMappingLine(line, program, letter, mapping, rest, newlineFirst)));
}

WaitResult AwaitDescriptor(int fd, short events, int timeoutMs, int also)
{
    struct pollfd fds[3] = {{fd, events, 0}, {also, POLLIN, 0}, {signals::WakeFd(), POLLIN, 0}};
    WaitResult result;
    const int ready = ::poll(fds, 3, timeoutMs);
    if (ready < 0 && errno == EINTR) {
        // The handler's wake byte is still in the pipe: taken now, so the next wait waits.
        signals::DrainWake();
        result.signalled = true;
        return result;
    }
    if (ready <= 0)
        return result;
    result.ready = fd >= 0 && fds[0].revents != 0;
    result.alsoReady = also >= 0 && fds[1].revents != 0;
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
        signals::DrainWake();
        result.signalled = true;
    }
    return result;
}

DrainOutcome DrainBuffer(int fd, std::span<const uint8_t> bytes, size_t& sent, const DrainRules& rules)
{
    HostRun* run = rules.run;
    while (sent < bytes.size()) {
        // A signal already held would not interrupt the write below, which may block on
        // a full pipe or a stopped terminal: it is acted on first.
        if (run != nullptr && rules.actBeforeWrite && !run->Abandoning())
            run->ActOnWaitingSignals();
        const bool abandoning = run != nullptr && run->Abandoning();
        if (abandoning && rules.actBeforeWrite && !AwaitDescriptor(fd, POLLOUT, 0).ready)
            return {DrainEnd::CutShort, 0};
        // At an end cut short, no more than a pipe takes at once, so the write cannot block.
        const size_t rest = bytes.size() - sent;
        const size_t chunk = abandoning && rules.actBeforeWrite ? std::min<size_t>(rest, PIPE_BUF) : rest;
        const ssize_t n = ::write(fd, bytes.data() + sent, chunk);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)
            return {DrainEnd::Failed, error};
        // Without a run nothing may wait: a full descriptor that does not block (a
        // standard error nobody reads) fails the write rather than hold the program.
        if (run == nullptr) {
            if (error != EINTR)
                return {DrainEnd::Failed, error};
            continue;
        }
        if (abandoning)
            return {DrainEnd::CutShort, 0};
        if (error != EINTR) {
            const WaitResult waited = AwaitDescriptor(fd, POLLOUT, -1, rules.watch);
            if (waited.alsoReady && !waited.ready)
                return {DrainEnd::PeerEnded, 0};
        }
        run->ActOnHeldSignals();
    }
    return {DrainEnd::Done, 0};
}

void HostRun::FlushConsole()
{
    if (endOfRun != nullptr)
        endOfRun->FlushConsole();
}

void HostRun::Warn(std::initializer_list<LinePart> parts)
{
    FlushConsole();
    WriteErrorLine(errorFd, programName, parts, endOfRun != nullptr && endOfRun->ConsoleMidLine());
}

void HostRun::WarnAboutMapping(char letter, std::string_view mapping, std::initializer_list<LinePart> rest)
{
    FlushConsole();
    WriteMappingLine(errorFd, programName, letter, mapping, rest, endOfRun != nullptr && endOfRun->ConsoleMidLine());
}

void HostRun::RaiseDiskError(char drive, DiskErrorKind kind, std::string_view mapping, int error)
{
    if (diskErrorsCaught || state != RunState::Running)
        return;
    state = RunState::Ending;
    endStatus = kDiskErrorStatus;
    const char driveName[] = {drive, ':'};
    Warn({kind == DiskErrorKind::WriteProtected ? "write-protected disk in drive " : "disk error on drive ",
          std::string_view(driveName, 2), " (", Shortenable(mapping), "): ",
          error != 0 ? std::strerror(error) : "not ready"});
    DefaultCourse();
}

void HostRun::RaiseCtrlC(CtrlCSource source)
{
    if (ctrlCCaught) {
        // The program's own Ctrl-C: the signals so far are taken.
        signalsTaken = signals::Received();
        return;
    }
    if (state != RunState::Running) {
        SignalWhileEnding();
        return;
    }
    Abandon();
    endStatus = kCtrlCStatus;
    ctrlCBySignal = source == CtrlCSource::Person;
    Warn({"interrupted"});
    DefaultCourse();
}

void HostRun::ActOnEndRequest()
{
    if (!signals::EndRequested())
        return;
    if (state != RunState::Running) {
        SignalWhileEnding();
        return;
    }
    Abandon();
    endSignal = signals::EndSignal();
    Warn({"terminated"});
    DefaultCourse();
}

Io HostRun::ActOnSignals()
{
    ActOnEndRequest();
    if (!signals::TakeInterrupt())
        return Io::Done;
    RaiseCtrlC(CtrlCSource::Person);
    return Io::CtrlC;
}

void HostRun::ActOnHeldSignals()
{
    if (!signals::SignalWaiting())
        return;
    if (state != RunState::Running) {
        SignalWhileEnding();
        return;
    }
    ActOnEndRequest();
    if (!ctrlCCaught && signals::TakeInterrupt())
        RaiseCtrlC(CtrlCSource::Person);
}

void HostRun::BeforeFileOperation()
{
    FlushConsole();
    ActOnHeldSignals();
}

// A signal that comes while the run already ends (its program has returned, or an event
// is ending it) cuts the waits short; the run still ends through the course under way.
void HostRun::SignalWhileEnding()
{
    if (signals::EndRequested() && endSignal == 0) {
        endSignal = signals::EndSignal();
        Abandon();
        Warn({"terminated"});
    }
    if (signals::TakeInterrupt() && endSignal == 0 && endStatus != kCtrlCStatus) {
        endStatus = kCtrlCStatus;
        ctrlCBySignal = true;
        Abandon();
        Warn({"interrupted"});
    }
}

void HostRun::Abandon()
{
    // The first signal not yet taken is the one that ends the run; any after it (two
    // held together included) is a further one.
    if (state != RunState::Abandoning)
        signalsAtAbandon = std::min(signals::Received(), signalsTaken + 1);
    state = RunState::Abandoning;
}

bool HostRun::FurtherSignal() const { return Abandoning() && signals::Received() > signalsAtAbandon; }

void HostRun::TakeSignalsWhileEnding()
{
    if (state != RunState::Running && signals::SignalWaiting())
        SignalWhileEnding();
}

void HostRun::BeginEnd()
{
    if (state == RunState::Running)
        state = RunState::Ending;
}

int HostRun::FinishedStatus()
{
    // A signal that came after the last operation still decides how the run ended.
    TakeSignalsWhileEnding();
    if (endSignal != 0)
        signals::DieOf(endSignal);
    // A person's Ctrl-C ends the process by SIGINT itself, so that a shell loop around
    // the program stops as well.
    if (endStatus == kCtrlCStatus && ctrlCBySignal)
        signals::DieOf(SIGINT);
    if (endStatus != 0)
        return endStatus;
    // A program's 1 or 2 stands whatever the host adds; the host's lost output makes
    // a 0 a 1.
    return std::max(static_cast<int>(programStatus), outputLost ? 1 : 0);
}

void HostRun::DefaultCourse()
{
    if (endOfRun != nullptr)
        endOfRun->FlushAndRestore();
    std::_Exit(FinishedStatus());
}

}  // namespace platform::host
