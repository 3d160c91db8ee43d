// futex.h - the two waits of the stand-in: a futex word with a time-out, and
// the spin-then-block pattern built on it.
//
// Waking a sleeping thread on another core costs tens of microseconds, while
// a reply that is already on its way arrives within one or two. So every
// wait on a hot path first polls for a short while with a pause instruction,
// and only then sleeps on the futex.
#pragma once

#include <chrono>
#include <cstdint>

#include "clock.h"
#include "platform/cpu_relax.h"
#include "platform/futex.h"

namespace kezo {

using platform::CpuRelax;
using platform::FutexWait;
using platform::FutexWake;

// How long a hot-path waiter polls before it sleeps.
inline constexpr std::chrono::microseconds kSpinTime{40};

// Polls until ready() holds or the spin time has run out; true when ready.
template <typename Ready>
inline bool SpinFor(Ready ready, std::chrono::microseconds spin = kSpinTime) {
    if (ready()) return true;
    const auto until = Clock::now() + spin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            CpuRelax();
        }
        if (Clock::now() >= until) return ready();
    }
}

}  // namespace kezo
