// How many processors the stand-in's waits count on when they decide
// whether to poll: the process's, not the first waiting thread's. A thread
// pinned to one processor must not make the whole process stop polling,
// while a process whose every thread is held to one processor must not poll
// at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kezo/harness.h"
#include "support/processors.h"

namespace {

using vorn::testing::FirstUsableProcessor;
using vorn::testing::PinThisThreadTo;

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
    const unsigned usable = vorn::testing::UsableProcessors();
    if (usable < 2) GTEST_SKIP() << "needs a process that may use two processors";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const unsigned expected = c.expect_all ? usable : 1;
        EXPECT_EXIT(
            {
                const int cpu = FirstUsableProcessor();
                if (c.pin_every_thread) vorn::testing::PinEveryThreadToFirstProcessor();
                unsigned seen = 0;
                std::thread asking([&] {
                    PinThisThreadTo(cpu);
                    seen = kzh_PollingProcessors();
                });
                asking.join();
                std::exit(seen == expected ? 0 : 10 + static_cast<int>(seen));
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
