// spin_hand_off.h - the baseline's parts: one direction of a spin-then-block
// hand-off between two threads, and where the measuring threads run.
#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

// A sequence word that the poster advances and the waiter polls for up to
// 50 us before it sleeps on a futex. The seq_cst store and the seq_cst
// sleeper count form a pair that cannot both miss the other, so no wake-up
// is lost.
class Signal {
public:
    void Post(uint32_t value) {
        seq_.store(value, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) Wake();
    }
    void WaitFor(uint32_t value) {
        constexpr auto kSpin = std::chrono::microseconds(50);
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (uint32_t i = 0;; ++i) {
            if (seq_.load(std::memory_order_acquire) == value) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) break;
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        for (uint32_t seen; (seen = seq_.load(std::memory_order_seq_cst)) != value;) Sleep(seen);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    void Wake() {
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&seq_), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
    }
    void Sleep(uint32_t seen) {
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&seq_), FUTEX_WAIT_PRIVATE, seen, nullptr,
                nullptr, 0);
    }

    std::atomic<uint32_t> seq_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// The processors this process may use, in order.
inline std::vector<int> UsableCpus() {
    std::vector<int> usable;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
    return usable;
}

// Pins the calling thread to one processor; false when that is refused, in
// which case the thread runs wherever the system puts it.
inline bool PinTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

}  // namespace bench
