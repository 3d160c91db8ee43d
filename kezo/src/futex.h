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

namespace kezo {

using Clock = std::chrono::steady_clock;

// How long a hot-path waiter polls before it sleeps.
inline constexpr std::chrono::microseconds kSpinTime{40};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Sleeps while *word == expected, at most until deadline (Clock::time_point::max()
// for no limit). Returns false once the deadline has passed. Spurious wake-ups
// return true: callers re-check their condition in a loop.
bool FutexWait(uint32_t *word, uint32_t expected, Clock::time_point deadline);
// Wakes up to count sleepers on word. Does not read the word, so it is safe on
// memory that its owner may already have given back.
void FutexWake(uint32_t *word, int count);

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
