// How many processors the stand-in's waits count on when they decide
// whether to poll: the process's, not the first waiting thread's. A thread
// pinned to one processor must not make the whole process stop polling,
// while a process whose every thread is held to one processor must not poll
// at all.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <thread>

#include "kezo/harness.h"

namespace {

unsigned UsableNow() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

int FirstUsable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

void PinThisThread(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

struct Case {
    const char *name;
    bool pin_every_thread;  // the main thread too, before the asking one starts
    bool expect_all;        // all of the process's processors, or exactly 1
};

const Case kCases[] = {
    {"only the asking thread pinned", false, true},
    {"every thread pinned", true, false},
};

// The count is read once per process, so each case asks in a process of its
// own that asks nothing before it.
TEST(PollingProcessorsTest, CountsTheProcessorsOfTheWholeProcess) {
    const unsigned usable = UsableNow();
    if (usable < 2) GTEST_SKIP() << "needs a process that may use two processors";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const unsigned expected = c.expect_all ? usable : 1;
        EXPECT_EXIT(
            {
                const int cpu = FirstUsable();
                if (c.pin_every_thread) PinThisThread(cpu);
                unsigned seen = 0;
                std::thread asking([&] {
                    PinThisThread(cpu);
                    seen = kzh_PollingProcessors();
                });
                asking.join();
                std::exit(seen == expected ? 0 : 10 + static_cast<int>(seen));
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
