// Ctrl-C and critical disk errors on the host, as declared in host_events.h. Takes the
// program name for its messages; the host console, files and printer call it.
#include "platform/host/host_events.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_signals.h"

namespace platform::host {
namespace {

void WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void HostEvents::Warn(std::initializer_list<std::string_view> parts)
{
    // Built in one buffer so that the line reaches standard error in one write.
    char line[1024];
    size_t n = 0;
    const auto add = [&](std::string_view part) {
        const size_t take = std::min(part.size(), sizeof(line) - 1 - n);
        std::memcpy(line + n, part.data(), take);
        n += take;
    };
    add(programName);
    add(": ");
    for (std::string_view part : parts)
        add(part);
    line[n++] = '\n';
    WriteAll(errorFd, {line, n});
}

void HostEvents::RaiseDiskError(char drive, DriveStatus status, std::string_view mapping, int error)
{
    if (diskErrorsCaught)
        return;
    const char driveName[] = {drive, ':'};
    Warn({status == DriveStatus::WriteProtected ? "write-protected disk in drive " : "disk error on drive ",
          std::string_view(driveName, 2), " (", mapping, "): ", error != 0 ? std::strerror(error) : "not ready"});
    DefaultCourse();
}

void HostEvents::RaiseCtrlC()
{
    if (ctrlCCaught)
        return;
    Warn({"interrupted"});
    DefaultCourse();
}

void HostEvents::ActOnEndRequest()
{
    if (!signals::EndRequested())
        return;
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

void HostEvents::DefaultCourse()
{
    if (endOfRun != nullptr)
        endOfRun->FlushAndRestore();
    std::_Exit(0);
}

}  // namespace platform::host
