// futex.h - the two waits of the stand-in: a futex word with a time-out, and
// the spin-then-block pattern built on it.
//
// Waking a sleeping thread on another core costs tens of microseconds, while
// a reply that is already on its way arrives within one or two. So every
// wait on a hot path first polls for a short while with a pause instruction,
// and only then sleeps on the futex.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "clock.h"
#include "platform/cpu_relax.h"
#include "platform/futex.h"
#include "platform/processors.h"

namespace kezo {

using platform::CpuRelax;
using platform::FutexWait;
using platform::FutexWake;

// How long a hot-path waiter polls before it sleeps, at most.
inline constexpr std::chrono::microseconds kSpinTime{40};
// The least a waiter that spins at all polls: about one wake-up's worth.
inline constexpr std::chrono::microseconds kLeastSpin{1};

// Polls until ready() holds or the spin time has run out; true when ready.
template <typename Ready>
inline bool SpinFor(Ready ready, std::chrono::nanoseconds spin = kSpinTime) {
    if (ready()) return true;
    if (spin.count() <= 0) return false;
    const auto until = Clock::now() + spin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            CpuRelax();
        }
        if (Clock::now() >= until) return ready();
    }
}

// The most a waiter polls on this machine. With one processor polling only
// takes the time from the thread it waits for, so there is none. With two or
// more it is the full time: a shorter poll than a wake-up takes (tens of
// microseconds) makes the other side sleep too, and then both sides pay a
// wake-up on every call; an idle waiter's poll shrinks on its own
// (AdaptiveSpin).
inline std::chrono::nanoseconds MostSpin() {
    static const std::chrono::nanoseconds most =
        platform::UsableProcessors() <= 1 ? std::chrono::nanoseconds{0}
                                          : std::chrono::nanoseconds{kSpinTime};
    return most;
}

// A waiter's poll that adapts to the side it waits for: each wait that ends
// while polling doubles the next poll (up to MostSpin), each that runs out
// halves it (down to kLeastSpin), unless the answer then came within the
// longest poll after all (Woke), which brings the poll back to its longest.
// A thread whose answers come fast keeps polling; one whose answers come
// slowly, or not at all (an idle station's worker), soon sleeps almost at
// once.
class AdaptiveSpin {
public:
    // Polls until ready() holds or this waiter's poll has run out.
    template <typename Ready>
    bool Wait(Ready ready) {
        if (ready()) return true;
        const std::chrono::nanoseconds most = MostSpin();
        if (spin_ > most || spin_.count() == 0) spin_ = most;
        started_ = Clock::now();
        const bool arrived = SpinFor(ready, spin_);
        const std::chrono::nanoseconds least = std::min<std::chrono::nanoseconds>(kLeastSpin, most);
        spin_ = arrived ? std::min(spin_ * 2, most) : std::max(spin_ / 2, least);
        return arrived;
    }
    // After a Wait that ran out, once the answer has come after sleeping.
    void Woke() {
        if (Clock::now() - started_ <= MostSpin()) spin_ = MostSpin();
    }

private:
    std::chrono::nanoseconds spin_{0};
    Clock::time_point started_{};
};

}  // namespace kezo
