// thread_pinning.h - placing threads that the library starts on its own
// (station workers, the emulator's event thread), which a benchmark cannot
// pin from inside: it notes the process's threads before a step and pins
// the ones that step started.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "support/processors.h"

namespace bench {

using vorn::testing::OneProcessor;
using vorn::testing::PinThreadTo;
using vorn::testing::ThisThreadsProcessors;
using vorn::testing::ThreadIds;

// The threads of this process that a step starts: note them before it,
// take them after it. Threads that ended meanwhile are simply not found.
class NewThreads {
public:
    NewThreads() : before_(ThreadIds(getpid())) {}

    // The threads started since construction or the last call.
    std::vector<pid_t> Since() {
        std::vector<pid_t> now = ThreadIds(getpid());
        std::vector<pid_t> started;
        std::set_difference(now.begin(), now.end(), before_.begin(), before_.end(),
                            std::back_inserter(started));
        before_ = std::move(now);
        return started;
    }

private:
    std::vector<pid_t> before_;
};

// Threads pinned for one measurement, each to one processor; at the end
// they get back every processor that the thread which made this had.
class PinnedThreads {
public:
    PinnedThreads() = default;
    ~PinnedThreads() { Release(); }
    PinnedThreads(const PinnedThreads &) = delete;
    PinnedThreads &operator=(const PinnedThreads &) = delete;

    bool Pin(pid_t tid, int cpu) {
        if (!PinThreadTo(tid, OneProcessor(cpu))) return false;
        pinned_.push_back(tid);
        return true;
    }
    void Release() {
        for (pid_t tid : pinned_) PinThreadTo(tid, all_);
        pinned_.clear();
    }

private:
    cpu_set_t all_ = ThisThreadsProcessors();
    std::vector<pid_t> pinned_;
};

// Gives the calling thread back the processors it had when a measurement
// that pins it ends: what the next measurement starts from this thread
// (stations, the network's thread, a station process) would otherwise
// inherit the one processor and run there with everything else.
class AffinityKept {
public:
    AffinityKept() { kept_ = pthread_getaffinity_np(pthread_self(), sizeof set_, &set_) == 0; }
    ~AffinityKept() {
        if (kept_) pthread_setaffinity_np(pthread_self(), sizeof set_, &set_);
    }
    AffinityKept(const AffinityKept &) = delete;
    AffinityKept &operator=(const AffinityKept &) = delete;

private:
    cpu_set_t set_{};
    bool kept_ = false;
};

}  // namespace bench
