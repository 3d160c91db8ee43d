// processors.h - the processors a test's process may use, and holding the
// calling thread to one of them (Linux affinity), for the tests of how
// waits decide whether to poll.
#pragma once

#include <pthread.h>
#include <sched.h>

namespace vorn::testing {

inline cpu_set_t ThisThreadsProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
    return set;
}

inline unsigned UsableProcessors() {
    const cpu_set_t set = ThisThreadsProcessors();
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// The lowest-numbered processor the calling thread may use.
inline int FirstUsableProcessor() {
    const cpu_set_t set = ThisThreadsProcessors();
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

inline void PinThisThreadTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

inline void PinThisThreadToFirstProcessor() { PinThisThreadTo(FirstUsableProcessor()); }

}  // namespace vorn::testing
