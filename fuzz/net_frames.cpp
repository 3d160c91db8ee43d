// libFuzzer target: arbitrary byte streams through the network's frame
// decoder (see net_frames_harness.h for the input layout and the rules).
#include <cstdio>
#include <cstdlib>

#include "fuzz/net_frames_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string broken = vorn::fuzzing::RunFrameInput(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "frame rule broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
