#include "platform/futex.h"

#include <windows.h>

namespace kezo::platform {

bool FutexWait(uint32_t *word, uint32_t expected, Clock::time_point deadline) {
    DWORD milliseconds = INFINITE;
    if (deadline != Clock::time_point::max()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up: a sleep that ends just before the deadline would only
        // come back for one more.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        milliseconds = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
    }
    WaitOnAddress(word, &expected, sizeof expected, milliseconds);
    return deadline == Clock::time_point::max() || Clock::now() < deadline;
}

void FutexWake(uint32_t *word, int count) {
    if (count == 1)
        WakeByAddressSingle(word);
    else
        WakeByAddressAll(word);
}

}  // namespace kezo::platform
