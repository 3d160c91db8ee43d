// Replays the fuzzers' seeds and named regression inputs as ordinary tests,
// through the same harnesses the fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/dispatch_harness.h"
#include "fuzz/stub_replies_harness.h"
#include "support/kezo_fixture.h"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;

// Loads stored input files from the source tree into memory and hands each one to a fuzzing
// harness, whose returned text must be empty. Both tests refuse an empty list before looping, so a
// wrong path cannot pass as zero cases. SCOPED_TRACE adds the file's kind and name to a failure.
struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every file of fuzz/corpus/<fuzzer> and fuzz/regressions/<fuzzer>.
std::vector<Input> Inputs(const std::string &fuzzer) {
    std::vector<Input> inputs;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path folder = fs::path(VORN_SOURCE_DIR) / "fuzz" / kind / fuzzer;
        // A missing folder is skipped because directory_iterator would throw on it, so a fuzzer
        // with only one kind still yields its inputs.
        if (!fs::is_directory(folder)) continue;
        // The iteration order is unspecified, so no input may rely on another having run before
        // it.
        for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            inputs.push_back({std::string(kind) + "/" + entry.path().filename().string(),
                              {std::istreambuf_iterator<char>(in), {}}});
        }
    }
    return inputs;
}

TEST(FuzzRegressions, DispatchInputsKeepEveryRule) {
    const std::vector<Input> inputs = Inputs("dispatch");
    ASSERT_FALSE(inputs.empty());
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(fuzzing::RunDispatchInput(input.bytes.data(), input.bytes.size()), "");
    }
}

class StubReplyRegressions : public KezoTest {};

TEST_F(StubReplyRegressions, StubReplyInputsKeepEveryRule) {
    const std::vector<Input> inputs = Inputs("stub_replies");
    ASSERT_FALSE(inputs.empty());
    fuzzing::StubReplyHarness harness;
    // When the start fails, ASSERT_TRUE leaves the test at once and neither Run nor Stop is
    // called.
    ASSERT_TRUE(harness.Start());
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(harness.Run(input.bytes.data(), input.bytes.size()), "");
    }
    harness.Stop();
}

}  // namespace
}  // namespace vorn::testing
