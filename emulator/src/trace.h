// trace.h - the emulator's own trace lines, selected by the configuration
// word VORNAPF_CFG_TRACE: bit 0 errors, bit 1 methods, bit 2 terminal bytes.
#pragma once

#include <atomic>
#include <cstdint>

namespace vornapf {

inline constexpr uint32_t kTraceErrors = 1;
inline constexpr uint32_t kTraceMethods = 2;
inline constexpr uint32_t kTraceBytes = 4;

// One emulator runs in a process, so its level is one word.
inline std::atomic<uint32_t> g_trace_level{0};

// The TracePrint flag of a line of the given kind: 1 when it is to be written.
inline uint32_t TraceFlag(uint32_t kind) {
    return (g_trace_level.load(std::memory_order_relaxed) & kind) != 0 ? 1u : 0u;
}

}  // namespace vornapf
