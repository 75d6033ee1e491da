// A SIGINT held for as long as the object lives, as the signal handler holds one, without
// a handler installed or a signal sent: for the tests of the drives that must stop a long
// decode or listing while a signal waits. The tests of the drives use it.
#pragma once

#include "platform/host/run/host_signals.h"

namespace testing_support {

class HeldInterrupt {
public:
    HeldInterrupt() { platform::host::signals::detail::interruptHeld = 1; }
    ~HeldInterrupt() { (void)platform::host::signals::TakeInterrupt(); }
    HeldInterrupt(const HeldInterrupt&) = delete;
    HeldInterrupt& operator=(const HeldInterrupt&) = delete;
};

}  // namespace testing_support
