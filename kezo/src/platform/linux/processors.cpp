#include "platform/processors.h"

#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <thread>

namespace kezo::platform {
namespace {

// Adds the processors thread tid may run on to set; false when it cannot
// be read (the thread ended, or the system does not say).
bool AddAffinity(pid_t tid, cpu_set_t &set) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(tid, sizeof allowed, &allowed) != 0) return false;
    CPU_OR(&set, &set, &allowed);
    return true;
}

}  // namespace

// The process's threads together: where the system restricts the process
// (a cpuset, taskset), every thread is; where the application pins single
// threads, as a benchmark does, the calling thread's one processor says
// nothing of the others, and polling for a thread on another processor
// still pays.
unsigned UsableProcessors() {
    cpu_set_t all;
    CPU_ZERO(&all);
    bool read = false;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            read = AddAffinity(static_cast<pid_t>(std::atoi(entry->d_name)), all) || read;
        }
        closedir(tasks);
    }
    if (!read) read = AddAffinity(0, all);
    if (read) {
        const int count = CPU_COUNT(&all);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online != 0 ? online : 1;
}

}  // namespace kezo::platform
