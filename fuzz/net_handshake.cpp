// libFuzzer target: arbitrary connection starts (greeting and peer
// certificate) through the peer check (see net_handshake_harness.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/net_handshake_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string broken = vorn::fuzzing::RunHandshakeInput(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "handshake rule broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
