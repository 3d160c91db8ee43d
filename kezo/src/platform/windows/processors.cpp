#include "platform/processors.h"

#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>

namespace kezo::platform {

// The process's affinity, which covers all of its threads. A process whose
// threads span several processor groups has no single mask (both come back
// 0): it is counted as the whole system.
unsigned UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online != 0 ? online : 1;
}

}  // namespace kezo::platform
