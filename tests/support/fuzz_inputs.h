// fuzz_inputs.h - a fuzz target's stored inputs, its seeds and its named
// regressions, replayed as ordinary tests through the harness the fuzzer runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef VORN_SOURCE_DIR
#error "fuzz_inputs.h reads the inputs from the source tree: define VORN_SOURCE_DIR"
#endif

namespace vorn::testing {

struct FuzzInput {
    std::string name;  // "corpus/<file>" or "regressions/<file>"
    std::vector<uint8_t> bytes;
};

// Every file of fuzz/corpus/<target> and fuzz/regressions/<target>, the seeds
// first, each folder in name order.
inline std::vector<FuzzInput> FuzzInputs(const std::string &target) {
    namespace fs = std::filesystem;
    std::vector<FuzzInput> inputs;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path folder = fs::path(VORN_SOURCE_DIR) / "fuzz" / kind / target;
        if (!fs::is_directory(folder)) continue;
        std::vector<fs::path> files;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            std::ifstream in(file, std::ios::binary);
            inputs.push_back({std::string(kind) + "/" + file.filename().string(),
                              {std::istreambuf_iterator<char>(in), {}}});
        }
    }
    return inputs;
}

// Runs each input through `run`, a harness that takes the bytes and their
// count and returns the rule they broke (empty when none), and expects no
// rule broken. Each goes in a heap block of exactly its size, as the fuzzer
// hands it over, so that a read past its end is a read past an allocation,
// which AddressSanitizer reports.
template <typename Run>
void ExpectEveryRuleKept(const std::vector<FuzzInput> &inputs, Run &&run) {
    for (const FuzzInput &input : inputs) {
        SCOPED_TRACE(input.name);
        const std::unique_ptr<uint8_t[]> copy(new uint8_t[input.bytes.size()]);
        std::copy(input.bytes.begin(), input.bytes.end(), copy.get());
        EXPECT_EQ(run(copy.get(), input.bytes.size()), "");
    }
}

}  // namespace vorn::testing
