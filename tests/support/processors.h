// processors.h - the processors a test's process may use, and holding its
// threads to one of them (Linux affinity), for the tests of how waits
// decide whether to poll.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>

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

// Every thread of the process, a sanitizer's own included, on the calling
// thread's first processor.
inline void PinEveryThreadToFirstProcessor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(FirstUsableProcessor(), &one);
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') sched_setaffinity(std::atoi(entry->d_name), sizeof one, &one);
        }
        closedir(tasks);
    }
    sched_setaffinity(0, sizeof one, &one);
}

}  // namespace vorn::testing
