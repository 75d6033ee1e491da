// Signal handling for a run, as declared in host_signals.h. Takes nothing but the
// terminal to restore; RunProgram installs it once.
#include "platform/host/run/host_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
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
struct termios rawTerminal {};
int wakeRead = -1;
int wakeWrite = -1;
std::atomic<int> received{0};
std::atomic<bool> holdRepeatedEnds{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Signals whose default action ends the process (with or without a core file). SIGINT,
// SIGTERM and SIGHUP have handlers of their own; SIGPIPE and SIGXFSZ are ignored.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1,
                                 SIGSEGV, SIGUSR2, SIGALRM,   SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF,
                                 SIGIO,   SIGPWR,  SIGSYS};

void RestoreTerminal()
{
    if (terminalFd >= 0)
        ::tcsetattr(terminalFd, TCSANOW, &savedTerminal);
}

void Wake()
{
    const int saved = errno;
    if (wakeWrite >= 0) {
        const char byte = 1;
        (void)!::write(wakeWrite, &byte, 1);
    }
    errno = saved;
}

void Handle(int signal, void (*handler)(int), int flags = 0)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;  // no SA_RESTART: a blocked write or wait comes back with EINTR
    ::sigaction(signal, &action, nullptr);
}

void OnInterrupt(int)
{
    received.fetch_add(1, std::memory_order_relaxed);
    interruptHeld = 1;
    Wake();
}

void OnEnd(int signal)
{
    RestoreTerminal();
    received.fetch_add(1, std::memory_order_relaxed);
    // A second request while the first is still on its way ends at once, unless held.
    if (endRequested) {
        if (!holdRepeatedEnds.load(std::memory_order_relaxed))
            DieOf(signal);
    } else {
        endRequested = signal;
    }
    Wake();
}

// Entered with the disposition already back at the default (SA_RESETHAND) and the
// signal not blocked (SA_NODEFER): raised again, it ends the process right there.
void OnFatal(int signal)
{
    const int saved = errno;
    RestoreTerminal();
    ::raise(signal);
    errno = saved;
}

// The terminal as it was before the run while the process is stopped, as a shell
// expects to find it; stopping is the default action, taken from inside the handler.
void OnStop(int)
{
    const int saved = errno;
    RestoreTerminal();
    Handle(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // Continued (the SIGCONT handler has taken raw input again), or never stopped: the
    // kernel drops a stop for a process group that no shell watches, and no SIGCONT follows.
    Handle(SIGTSTP, OnStop);
    if (terminalFd >= 0)
        ::tcsetattr(terminalFd, TCSANOW, &rawTerminal);
    errno = saved;
}

void OnContinue(int)
{
    const int saved = errno;
    if (terminalFd >= 0)
        ::tcsetattr(terminalFd, TCSANOW, &rawTerminal);
    errno = saved;
}

// A signal ignored by whoever started the program (nohup, a shell's background job)
// stays ignored; otherwise it gets `handler`.
void HandleUnlessIgnored(int signal, void (*handler)(int), int flags = 0)
{
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    Handle(signal, handler, flags);
}

}  // namespace

void Install()
{
    int fds[2];
    if (wakeRead < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    HandleUnlessIgnored(SIGINT, OnInterrupt);
    HandleUnlessIgnored(SIGTERM, OnEnd);
    HandleUnlessIgnored(SIGHUP, OnEnd);
    Handle(SIGPIPE, SIG_IGN);
    Handle(SIGXFSZ, SIG_IGN);
    HandleUnlessIgnored(SIGTSTP, OnStop);
    Handle(SIGCONT, OnContinue, SA_RESTART);
    for (int signal : kFatalSignals)
        HandleUnlessIgnored(signal, OnFatal, SA_RESETHAND | SA_NODEFER);
}

void RememberTerminal(int fd, const struct termios& saved, const struct termios& raw)
{
    // The handlers read the settings only while terminalFd names a terminal: the fences
    // keep the compiler from moving the copies across the switch.
    terminalFd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    savedTerminal = saved;
    rawTerminal = raw;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    terminalFd = fd;
}

void ForgetTerminal() { terminalFd = -1; }

int Received() { return received.load(std::memory_order_relaxed); }

void HoldRepeatedEnds(bool hold) { holdRepeatedEnds.store(hold, std::memory_order_relaxed); }

bool TakeInterrupt()
{
    if (!interruptHeld)
        return false;
    interruptHeld = 0;
    return true;
}

bool EndRequested() { return endRequested != 0; }

int EndSignal() { return endRequested; }

void DieOf(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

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
