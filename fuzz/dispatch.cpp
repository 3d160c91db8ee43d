// libFuzzer target: arbitrary requests through the request dispatcher onto a
// driver whose methods check every address they are given (see
// dispatch_harness.h for the input layout).
#include <cstdio>
#include <cstdlib>

#include "fuzz/dispatch_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string broken = vorn::fuzzing::RunDispatchInput(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "dispatch rule broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
