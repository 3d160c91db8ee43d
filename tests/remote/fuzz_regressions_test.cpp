// Replays the fuzzers' seeds and named regression inputs as ordinary tests,
// through the same harnesses the fuzzers run.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/dispatch_harness.h"
#include "fuzz/stub_replies_harness.h"
#include "support/fuzz_inputs.h"
#include "support/kezo_fixture.h"

namespace vorn::testing {
namespace {

TEST(FuzzRegressions, DispatchInputsKeepEveryRule) {
    const std::vector<FuzzInput> inputs = FuzzInputs("dispatch");
    ASSERT_FALSE(inputs.empty());
    ExpectEveryRuleKept(inputs, fuzzing::RunDispatchInput);
}

class StubReplyRegressions : public KezoTest {};

TEST_F(StubReplyRegressions, StubReplyInputsKeepEveryRule) {
    const std::vector<FuzzInput> inputs = FuzzInputs("stub_replies");
    ASSERT_FALSE(inputs.empty());
    fuzzing::StubReplyHarness harness;
    ASSERT_TRUE(harness.Start());
    ExpectEveryRuleKept(inputs, [&](const uint8_t *data, std::size_t size) { return harness.Run(data, size); });
    harness.Stop();
}

}  // namespace
}  // namespace vorn::testing
