// The host signals of a run: SIGINT is held until the next console operation, SIGTERM
// and SIGHUP restore the terminal at once and end the run at the next operation, SIGPIPE
// and SIGXFSZ are ignored so that a failed write comes back as an error. SIGTSTP gives
// the terminal back before the process stops and SIGCONT takes raw input again; every
// other fatal signal restores the terminal and ends the process by that same signal.
// A handler can reach only what is here, so this is the one place with process-wide
// state. RunProgram installs it; the console, printer and events read it.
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
// The settings the terminal on `fd` goes back to when the process stops or ends by a
// signal, and the raw settings taken again when it continues.
void RememberTerminal(int fd, const struct termios& saved, const struct termios& raw);
void ForgetTerminal();
// How many SIGINT, SIGTERM and SIGHUP have arrived since the start.
int Received();
// While held, a second SIGTERM or SIGHUP is counted and wakes the waits like the first,
// instead of ending the process at once: for a run that still has a document to close
// (the PDF printer), which ends at its next sheet.
void HoldRepeatedEnds(bool hold);
// Whether a SIGINT has arrived since the last call; the call clears it.
bool TakeInterrupt();
bool EndRequested();
// The signal that asked for the end (SIGTERM or SIGHUP), 0 when none did.
int EndSignal();
// Ends the process by `signal` with its default action (after the terminal has been
// restored); falls back to exit status 128 + signal should the signal not end it.
[[noreturn]] void DieOf(int signal);
// Readable once a signal has arrived, so that a key wait wakes at once; -1 when the
// handlers are not installed.
int WakeFd();
void DrainWake();

}  // namespace platform::host::signals
