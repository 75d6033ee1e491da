// Ctrl-C and critical disk errors on the host, as declared in host_events.h. Takes the
// program name for its messages; the host console, files and printer call it.
#include "platform/host/run/host_events.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

constexpr int kCtrlCStatus = 130;
constexpr int kDiskErrorStatus = 1;

}  // namespace

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void HostEvents::FlushConsole()
{
    if (endOfRun != nullptr)
        endOfRun->FlushConsole();
}

void HostEvents::Warn(std::initializer_list<std::string_view> parts)
{
    FlushConsole();
    // Built in one buffer so that the line reaches standard error in one write.
    char line[1024];
    size_t n = 0;
    const auto add = [&](std::string_view part) {
        const size_t take = std::min(part.size(), sizeof(line) - 1 - n);
        std::memcpy(line + n, part.data(), take);
        n += take;
    };
    if (endOfRun != nullptr && endOfRun->ConsoleMidLine())
        add("\n");
    add(programName);
    add(": ");
    for (std::string_view part : parts)
        add(part);
    line[n++] = '\n';
    WriteAll(errorFd, {line, n});
}

void HostEvents::RaiseDiskError(char drive, DriveStatus status, std::string_view mapping, int error)
{
    if (diskErrorsCaught || state != RunState::Running)
        return;
    state = RunState::Ending;
    endStatus = kDiskErrorStatus;
    const char driveName[] = {drive, ':'};
    Warn({status == DriveStatus::WriteProtected ? "write-protected disk in drive " : "disk error on drive ",
          std::string_view(driveName, 2), " (", mapping, "): ", error != 0 ? std::strerror(error) : "not ready"});
    DefaultCourse();
}

void HostEvents::RaiseCtrlC()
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
    Warn({"interrupted"});
    DefaultCourse();
}

void HostEvents::ActOnEndRequest()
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

Io HostEvents::ActOnSignals()
{
    ActOnEndRequest();
    if (!signals::TakeInterrupt())
        return Io::Done;
    RaiseCtrlC();
    return Io::CtrlC;
}

void HostEvents::ActOnHeldSignals()
{
    if (!signals::SignalWaiting())
        return;
    if (state != RunState::Running) {
        SignalWhileEnding();
        return;
    }
    ActOnEndRequest();
    if (!ctrlCCaught && signals::TakeInterrupt())
        RaiseCtrlC();
}

void HostEvents::BeforeFileOperation()
{
    FlushConsole();
    ActOnHeldSignals();
}

// A signal that comes while the run already ends (its program has returned, or an event
// is ending it) cuts the waits short; the run still ends through the course under way.
void HostEvents::SignalWhileEnding()
{
    if (signals::EndRequested() && endSignal == 0) {
        endSignal = signals::EndSignal();
        Abandon();
        Warn({"terminated"});
    }
    if (signals::TakeInterrupt() && endSignal == 0 && endStatus != kCtrlCStatus) {
        endStatus = kCtrlCStatus;
        Abandon();
        Warn({"interrupted"});
    }
}

void HostEvents::Abandon()
{
    // The first signal not yet taken is the one that ends the run; any after it (two
    // held together included) is a further one.
    if (state != RunState::Abandoning)
        signalsAtAbandon = std::min(signals::Received(), signalsTaken + 1);
    state = RunState::Abandoning;
}

bool HostEvents::FurtherSignal() const { return Abandoning() && signals::Received() > signalsAtAbandon; }

void HostEvents::TakeSignalsWhileEnding()
{
    if (state != RunState::Running && signals::SignalWaiting())
        SignalWhileEnding();
}

void HostEvents::BeginEnd()
{
    if (state == RunState::Running)
        state = RunState::Ending;
}

int HostEvents::FinishedStatus()
{
    // A signal that came after the last operation still decides how the run ended.
    TakeSignalsWhileEnding();
    if (endSignal != 0)
        signals::DieOf(endSignal);
    if (endStatus != 0)
        return endStatus;
    return outputLost ? 1 : 0;
}

void HostEvents::DefaultCourse()
{
    if (endOfRun != nullptr)
        endOfRun->FlushAndRestore();
    std::_Exit(FinishedStatus());
}

}  // namespace platform::host
