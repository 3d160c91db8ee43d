#include "local/trace_mask.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "framework/release.h"
#include "local/local_names.h"

namespace vorn::local {

uint32_t TraceMaskFromText(const char *text) {
    // long long holds every 32-bit value and saturates beyond its own range,
    // so one clamp covers both overflows.
    const long long value = std::strtoll(text, nullptr, 0);
    const long long clamped = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
    return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

void TraceMaskFromProfile(char *work) {
    if (ProfileRead("KEZO.INI", "VORN:Verbose", work, kWorkBufferSize, 0, 0, 0) != 0) return;
    // Every trace call reads the mask without a lock.
    __atomic_store_n(&TraceMask, TraceMaskFromText(work), __ATOMIC_RELAXED);
}

}  // namespace vorn::local
