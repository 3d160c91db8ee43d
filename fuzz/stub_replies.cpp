// libFuzzer target: the client stubs reading arbitrary replies and statuses
// from a remote driver (see stub_replies_harness.h for the input layout).
#include <cstdio>
#include <cstdlib>

#include "fuzz/stub_replies_harness.h"

namespace {
vorn::fuzzing::StubReplyHarness *g_harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Kept for the life of the process: the stations end with it.
    g_harness = new vorn::fuzzing::StubReplyHarness();
    if (!g_harness->Start()) {
        std::fprintf(stderr, "stub_replies: the peer station could not be set up\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string broken = g_harness->Run(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "stub reply rule broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
