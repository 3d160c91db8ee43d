// processors.h - the processors a process and its threads may use, and
// holding threads to them (Linux affinity): for the tests of how waits
// decide whether to poll, and for the benchmarks that place the threads
// they measure.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorn::testing {

// The kernel ids of the threads of process pid, in ascending order.
inline std::vector<pid_t> ThreadIds(pid_t pid) {
    std::vector<pid_t> ids;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(folder.c_str());
    if (tasks == nullptr) return ids;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(tasks);
    std::sort(ids.begin(), ids.end());
    return ids;
}

inline cpu_set_t OneProcessor(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
}

inline bool PinThreadTo(pid_t tid, const cpu_set_t &set) {
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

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
    const cpu_set_t one = OneProcessor(cpu);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// Every thread of the process, a sanitizer's own included, on the calling
// thread's first processor.
inline void PinEveryThreadToFirstProcessor() {
    const cpu_set_t one = OneProcessor(FirstUsableProcessor());
    for (pid_t tid : ThreadIds(getpid())) PinThreadTo(tid, one);
    PinThreadTo(0, one);
}

}  // namespace vorn::testing
