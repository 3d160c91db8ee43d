/*
 * Sleeps and wakes on a 32-bit word through the futex system call; the private operations reach
 * only threads of one process.
 */
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace kezo::platform {

bool FutexWait(uint32_t *word, uint32_t expected, Clock::time_point deadline) {
    timespec relative{};
    timespec *timeout = nullptr;
    if (deadline != Clock::time_point::max()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        // FUTEX_WAIT takes a relative time, split here: 1.5 s left gives tv_sec 1 and tv_nsec
        // 500000000.
        relative.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        relative.tv_nsec = static_cast<long>(left.count() % 1000000000);
        timeout = &relative;
    }
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
    // True says only that time remains, not that the word changed: callers must check it again.
    return deadline == Clock::time_point::max() || Clock::now() < deadline;
}

void FutexWake(uint32_t *word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace kezo::platform
