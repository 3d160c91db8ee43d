// The emulator's waits poll only where another processor can answer
// meanwhile: in a process held to one processor a waiter sleeps at once,
// since the thread it waits for cannot run while it polls.
#include "wake_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/processors.h"

namespace {

using vornapf::WakeSignal;

// How often a waiter that nothing wakes looks at the state before its
// deadline: one polling round alone looks 64 times.
uint32_t LooksOfAnUnansweredWait() {
    WakeSignal signal;
    uint32_t looks = 0;
    signal.WaitChange(signal.Epoch(), WakeSignal::Clock::now() + std::chrono::milliseconds(20), [&] {
        ++looks;
        return false;
    });
    return looks;
}

struct Case {
    const char *name;
    bool one_processor;  // every thread of the process held to one
    bool polls;
};

const Case kCases[] = {
    {"one processor", true, false},
    {"all the processors", false, true},
};

// The processor count is read once per process, so each case waits in a
// process of its own.
TEST(WakeSignalTest, AWaiterPollsOnlyWhereAnotherProcessorCanAnswer) {
    const bool several = vorn::testing::UsableProcessors() >= 2;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case &c : kCases) {
        if (c.polls && !several) continue;  // nothing to poll for here
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (c.one_processor) vorn::testing::PinEveryThreadToFirstProcessor();
                const uint32_t looks = LooksOfAnUnansweredWait();
                std::exit((looks >= 64) == c.polls ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
