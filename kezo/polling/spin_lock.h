// spin_lock.h - a lock for the few-instruction critical sections on the
// paths of a call (work queue, outstanding requests, driver lookup, the
// emulator's terminal), shared by the stand-in and the applications built
// here.
//
// A contended std::mutex puts the waiter to sleep at once, and waking it
// costs tens of microseconds, far more than the section it waited for. This
// lock polls instead, and only yields the processor when the holder has
// kept it unusually long (it was preempted).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "cpu_relax.h"

namespace kezo {

// How long a waiter on one of these locks polls before it yields its
// processor: a holder that keeps it longer was preempted.
inline constexpr uint32_t kSpinsBeforeYield = 256;

// Polls while busy() holds, yielding once the wait has run long.
template <typename Busy>
void PollWhile(Busy busy) {
    for (uint32_t spins = 0; busy(); ++spins) {
        if (spins < kSpinsBeforeYield)
            platform::CpuRelax();
        else
            std::this_thread::yield();
    }
}

class SpinLock {
public:
    void lock() {
        // The first try writes at once: reading first would fetch the line
        // shared and then again for the write, two transfers where one does.
        if (!locked_.exchange(true, std::memory_order_acquire)) return;
        for (uint32_t spins = 0;; ++spins) {
            if (!locked_.load(std::memory_order_relaxed) &&
                !locked_.exchange(true, std::memory_order_acquire))
                return;
            if (spins < kSpinsBeforeYield)
                platform::CpuRelax();
            else
                std::this_thread::yield();
        }
    }
    bool try_lock() {
        return !locked_.load(std::memory_order_relaxed) &&
               !locked_.exchange(true, std::memory_order_acquire);
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

}  // namespace kezo
