// The host signals of a run: SIGINT is held until the next console operation, SIGTERM
// and SIGHUP restore the terminal at once and end the run at the next operation, SIGPIPE
// and SIGXFSZ are ignored so that a failed write comes back as an error. A handler can
// reach only what is here, so this is the one place with process-wide state.
// RunProgram installs it; the console, printer and events read it.
#pragma once

#include <signal.h>
#include <termios.h>

namespace platform::host::signals {

namespace detail {
extern volatile sig_atomic_t interruptHeld;
extern volatile sig_atomic_t endRequested;
}  // namespace detail

void Install();
// Whether a SIGINT is held or an end was requested; two plain reads, cheap enough for
// every printer byte.
inline bool SignalWaiting() { return detail::interruptHeld != 0 || detail::endRequested != 0; }
// The settings the terminal on `fd` goes back to when SIGTERM or SIGHUP arrives.
void RememberTerminal(int fd, const struct termios& settings);
void ForgetTerminal();
// Whether a SIGINT has arrived since the last call; the call clears it.
bool TakeInterrupt();
bool EndRequested();
// Readable once a signal has arrived, so that a key wait wakes at once; -1 when the
// handlers are not installed.
int WakeFd();
void DrainWake();

}  // namespace platform::host::signals
