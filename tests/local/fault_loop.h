// fault_loop.h - "fail the N-th call": runs an attempt once for every call of
// one framework operation that it makes, with that call failing, until a run
// in which the fault no longer fires. Every run must end in success or in the
// injected status, with the live-object and live-block counts back where
// they were once the check has undone a success.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kezo/harness.h"

namespace vorn::testing {

struct FaultCase {
    uint32_t op;
    int32_t status;
    bool ignored;  // the library does not pass this operation's failure on
};

inline std::string FaultName(const FaultCase &c, uint32_t n) {
    return "call " + std::to_string(n) + " of operation " + std::to_string(c.op) +
           " fails with " + std::to_string(c.status);
}

// attempt() runs the operation under test and returns its status; then, with
// no fault pending any more, check(status, fired) looks at what the run left
// and undoes a success.
template <typename Attempt, typename Check>
void FailEachCall(const FaultCase &c, Attempt attempt, Check check) {
    constexpr uint32_t kEnoughCalls = 64;
    for (uint32_t n = 1; n <= kEnoughCalls; ++n) {
        SCOPED_TRACE(FaultName(c, n));
        const uint32_t objects = kzh_LiveObjects();
        const uint32_t blocks = kzh_LiveBlocks();
        kzh_FaultsClear();
        kzh_FailNth(c.op, n, c.status);
        const int32_t status = attempt();
        const bool fired = kzh_FaultsPending() == 0;
        kzh_FaultsClear();
        if (fired && !c.ignored) {
            EXPECT_EQ(status, c.status);
        } else {
            EXPECT_EQ(status, 0);
        }
        check(status, fired);
        EXPECT_EQ(kzh_LiveObjects(), objects) << "objects left behind";
        EXPECT_EQ(kzh_LiveBlocks(), blocks) << "blocks left behind";
        if (!fired) return;
    }
    ADD_FAILURE() << "operation " << c.op << " still failing after " << kEnoughCalls << " calls";
}

}  // namespace vorn::testing
