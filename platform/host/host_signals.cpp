// Signal handling for a run, as declared in host_signals.h. Takes nothing but the
// terminal to restore; RunProgram installs it once.
#include "platform/host/host_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform::host::signals {

namespace detail {
volatile sig_atomic_t interruptHeld = 0;
volatile sig_atomic_t endRequested = 0;
}  // namespace detail

namespace {

using detail::endRequested;
using detail::interruptHeld;
volatile sig_atomic_t terminalFd = -1;
struct termios savedTerminal {};
int wakeRead = -1;
int wakeWrite = -1;

void Wake()
{
    const int saved = errno;
    if (wakeWrite >= 0) {
        const char byte = 1;
        (void)!::write(wakeWrite, &byte, 1);
    }
    errno = saved;
}

void OnInterrupt(int)
{
    interruptHeld = 1;
    Wake();
}

void OnEnd(int)
{
    if (terminalFd >= 0)
        ::tcsetattr(terminalFd, TCSANOW, &savedTerminal);
    // A second request while the first is still on its way ends at once.
    if (endRequested)
        ::_exit(0);
    endRequested = 1;
    Wake();
}

void Handle(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write or wait comes back with EINTR
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void Install()
{
    int fds[2];
    if (wakeRead < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    Handle(SIGINT, OnInterrupt);
    Handle(SIGTERM, OnEnd);
    Handle(SIGHUP, OnEnd);
    Handle(SIGPIPE, SIG_IGN);
    Handle(SIGXFSZ, SIG_IGN);
}

void RememberTerminal(int fd, const struct termios& settings)
{
    terminalFd = -1;
    savedTerminal = settings;
    terminalFd = fd;
}

void ForgetTerminal() { terminalFd = -1; }

bool TakeInterrupt()
{
    if (!interruptHeld)
        return false;
    interruptHeld = 0;
    return true;
}

bool EndRequested() { return endRequested != 0; }

int WakeFd() { return wakeRead; }

void DrainWake()
{
    char bytes[64];
    if (wakeRead >= 0) {
        while (::read(wakeRead, bytes, sizeof(bytes)) > 0) {
        }
    }
}

}  // namespace platform::host::signals
