// cpu_relax.h - the processor's hint that this thread is polling.
//
// A poller that pauses spends less power and leaves the core's other
// hardware thread its share while the answer is on its way. Processors
// without such an instruction simply poll.
#pragma once

namespace kezo::platform {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace kezo::platform
