// Traces from many threads at once never interleave.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// Eight threads write numbered lines through TracePrint into one captured trace, and once all have
// joined, the trace is split at its newlines and checked. Whole lines of different threads may mix
// in any order. So each line must parse, have its full length and carry the next number of its own
// thread.
class TraceConcurrencyTest : public KezoTest {};

TEST_F(TraceConcurrencyTest, EachCallsTextStaysInOnePiece) {
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    const std::string body(300, '.');  // long enough that a torn write would show
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) TracePrint(1, "<%d:%d%s>\n", t, i, body.c_str());
        });
    }
    for (auto &thread : threads) thread.join();
    std::istringstream lines(Trace());
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "<%d:%d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << "each thread's lines arrive whole and in order";
        EXPECT_EQ(line.size(), std::to_string(t).size() + std::to_string(i).size() + 3 + body.size());
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
