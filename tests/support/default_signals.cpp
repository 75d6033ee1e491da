// Linked into every test binary: the signals the tests send to the programs they start
// (and the programs' own rule that a signal ignored at start stays ignored) must reach
// those programs with their default action, also when the tests themselves were started
// with them ignored (a shell's background job, nohup). Set once, as the binary starts;
// every child inherits it.
#include <signal.h>

#include <initializer_list>

namespace {

[[maybe_unused]] const bool kSignalsAtDefault = [] {
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            ::signal(signal, SIG_DFL);
    }
    return true;
}();

}  // namespace
