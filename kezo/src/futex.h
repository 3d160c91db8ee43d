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
// The longest a waiter polls for an answer that came that late last time:
// a call over a connection comes back in tens of microseconds, as long as
// waking a sleeper on either side takes, so one that keeps coming back
// within this is cheaper polled for than slept on.
inline constexpr std::chrono::microseconds kLongestSpin{200};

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

// How many processors the process may use, read once, at the first wait.
inline unsigned ProcessorsForPolling() {
    static const unsigned processors = platform::UsableProcessors();
    return processors;
}

// The most a waiter polls on this machine. With one processor polling only
// takes the time from the thread it waits for, so there is none. With two or
// more it is the full time: a shorter poll than a wake-up takes (tens of
// microseconds) makes the other side sleep too, and then both sides pay a
// wake-up on every call; an idle waiter's poll shrinks on its own
// (AdaptiveSpin).
inline std::chrono::nanoseconds MostSpin() {
    return ProcessorsForPolling() <= 1 ? std::chrono::nanoseconds{0} : std::chrono::nanoseconds{kSpinTime};
}

// Whether a poll may grow beyond MostSpin for answers that keep coming late:
// only where the process may run on more than two processors, since on fewer
// a long poll takes the time from the threads that make the answer.
inline bool MayPollLong() { return ProcessorsForPolling() > 2; }

// A waiter's poll that adapts to the side it waits for: each wait that ends
// while polling doubles the next poll (up to MostSpin), each that runs out
// halves it (down to kLeastSpin), unless the answer then came within the
// longest poll after all (Woke), which brings the poll back to its longest;
// an answer that came later, but within kLongestSpin, makes the next poll a
// little longer than that answer took. A long poll that runs out all the same
// (the answer's thread could not run while this one polled: processors
// shared, a process pinned after it started) holds the next ones off for a
// number of wake-ups that doubles with each such miss, up to a few dozen. A
// thread whose answers come fast keeps polling, one whose calls go over a
// connection polls about as long as a round trip, and one whose answers come
// slowly, or not at all (an idle station's worker), soon sleeps almost at
// once.
class AdaptiveSpin {
public:
    // Polls until ready() holds or this waiter's poll has run out.
    template <typename Ready>
    bool Wait(Ready ready) {
        if (ready()) return true;
        const std::chrono::nanoseconds most = MostSpin();
        if (spin_ > kLongestSpin || spin_.count() == 0) spin_ = most;
        started_ = Clock::now();
        const bool long_poll = spin_ > most;
        const bool arrived = SpinFor(ready, spin_);
        if (long_poll) {
            if (arrived) {
                hold_off_step_ = kFirstHoldOff;
            } else {
                hold_off_ = hold_off_step_;
                hold_off_step_ = std::min(hold_off_step_ * 2, kLastHoldOff);
            }
        }
        const std::chrono::nanoseconds least = std::min<std::chrono::nanoseconds>(kLeastSpin, most);
        // A poll made longer for late answers stays as long while they come
        // within it.
        spin_ = arrived ? std::max(std::min(spin_ * 2, most), spin_) : std::max(spin_ / 2, least);
        return arrived;
    }
    // When the last Wait that ran out began to poll.
    Clock::time_point StartedAt() const { return started_; }
    // After a Wait that ran out, once the answer has come after sleeping.
    void Woke() {
        const std::chrono::nanoseconds took = Clock::now() - started_;
        if (took <= MostSpin())
            spin_ = MostSpin();
        else if (took <= kLongestSpin && MayPollLong() && hold_off_ == 0)
            spin_ = std::min<std::chrono::nanoseconds>(took + took / 4, kLongestSpin);
        if (hold_off_ > 0) --hold_off_;
    }

private:
    // The hold-off stays short: a waiter held off from long polls sleeps on
    // every answer that comes later than MostSpin, and so makes the threads
    // that answer it sleep too. Once the processors are free again, the
    // waiters of a chain of calls are back to polling within some 64
    // wake-ups; with a hold-off of thousands, a chain slowed down for a
    // while stayed slow for thousands of calls after its cause had gone.
    static constexpr uint32_t kFirstHoldOff = 16;
    static constexpr uint32_t kLastHoldOff = 64;

    std::chrono::nanoseconds spin_{0};
    Clock::time_point started_{};
    uint32_t hold_off_ = 0;       // wake-ups before a poll may grow long again
    uint32_t hold_off_step_ = kFirstHoldOff;
};

}  // namespace kezo
