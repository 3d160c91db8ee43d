// wake_signal.h - the spin-then-block wait of the emulator's hot paths.
//
// Waking a thread that sleeps on a condition variable from another core
// costs tens of microseconds, while on a command's path the other side
// usually answers within a few. So a waiter first polls a sequence number
// for a short, bounded while, and only then sleeps; a notifier that finds
// nobody asleep makes no system call at all.
//
// The signal only says "something changed": the state it stands for stays
// under its owner's lock, and a waiter re-checks it there after every wake-up:
//
//     for (;;) {
//         const uint32_t seen = signal.Epoch();
//         { lock; if (ready) return ...; }
//         if (!signal.WaitChange(seen, deadline)) { lock; return ready ? ... : time-out; }
//     }
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "cpu_relax.h"
#include "kezo/harness.h"

namespace vornapf {

class WakeSignal {
public:
    using Clock = std::chrono::steady_clock;

    // How long a waiter polls before it sleeps. Short enough that a machine
    // with two cores loses little to a waiter whose answer is slow. Where the
    // process may use one processor only, a waiter does not poll at all: its
    // answer comes from a thread that cannot run while it polls.
    static constexpr std::chrono::microseconds kSpinTime{50};
    // After this much of the spin, the poller lets other runnable threads of
    // its core go first: on a small machine its answer may be one of them.
    static constexpr std::chrono::microseconds kYieldAfter{20};

    // What a waiter watches besides the sequence, unless it names the state.
    struct NothingElse {
        bool operator()() const { return false; }
    };

    // Read before checking the guarded state; WaitChange(Epoch()) then
    // returns at once if a Notify came in between.
    uint32_t Epoch() const { return sequence_.load(std::memory_order_seq_cst); }

    // Call after the guarded state changed (its lock may still be held).
    void Notify() {
        sequence_.fetch_add(1, std::memory_order_seq_cst);
        // Pairs with the waiter's increment of sleepers_ before its last look
        // at sequence_: either it sees this change, or this sees it asleep.
        if (sleepers_.load(std::memory_order_seq_cst) != 0) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }

    // For a change that waiters see through `ready` (the state itself, which
    // the notifier has stored sequentially consistent): wakes waiters that
    // sleep, and leaves the sequence alone otherwise, so that the line the
    // waiters poll does not move for nothing. A waiter counts itself asleep
    // and then looks at `ready`: either it sees the state, or this sees it.
    void NotifySleepers() {
        if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
        sequence_.fetch_add(1, std::memory_order_seq_cst);
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    // Waits until the sequence differs from seen or the deadline has passed;
    // false only when the deadline passed without a change. While it polls,
    // the waiter also watches `ready`, as below.
    template <std::predicate Ready = NothingElse>
    bool WaitChange(uint32_t seen, Clock::time_point deadline, Ready ready = {}) {
        if (Spin(seen, deadline, ready)) return true;
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        const bool changed = changed_.wait_until(lock, deadline, [&] { return Changed(seen) || ready(); });
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        return changed;
    }

    // Without a deadline. While it polls, the waiter also watches `ready`,
    // the state itself, which shows the change one cache line sooner than
    // the sequence does: the notifier writes the sequence after the state.
    template <std::predicate Ready>
    void WaitChange(uint32_t seen, Ready ready) {
        if (Spin(seen, Clock::time_point::max(), ready)) return;
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        changed_.wait(lock, [&] { return Changed(seen) || ready(); });
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }

    // Without a deadline.
    void WaitChange(uint32_t seen) {
        if (Spin(seen, Clock::time_point::max())) return;
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        changed_.wait(lock, [&] { return Changed(seen); });
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }

private:
    bool Changed(uint32_t seen) const { return sequence_.load(std::memory_order_seq_cst) != seen; }

    // True when the change came while polling (or `ready` held); the
    // deadline bounds it too.
    template <std::predicate Ready = NothingElse>
    bool Spin(uint32_t seen, Clock::time_point deadline, Ready ready = {}) const {
        if (!MayPoll()) return ready() || Changed(seen);
        const auto start = Clock::now();
        const auto yield_from = start + kYieldAfter;
        const auto until = std::min(start + kSpinTime, deadline);
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (ready() || Changed(seen)) return true;
                kezo::platform::CpuRelax();
            }
            const auto now = Clock::now();
            if (now >= until) return ready() || Changed(seen);
            if (now >= yield_from) std::this_thread::yield();
        }
    }

    // The stand-in's count of the processors the process's threads may use,
    // the one its own waits go by.
    static bool MayPoll() {
        static const bool may = kzh_PollingProcessors() > 1;
        return may;
    }

    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint32_t> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace vornapf
