// entry.h - the hook with which every framework operation begins: it counts
// the call and fires a fault that a test injected for it.
#pragma once

#include <cstdint>

namespace kezo {

// Counts one call of operation op and returns the status of an injected
// fault that fires on this call, or 0. An operation that gets a non-zero
// status returns it at once without doing its work.
int32_t EnterOperation(uint32_t op);

}  // namespace kezo

// The first statement of every exported operation.
#define KEZO_ENTER(op)                                          \
    do {                                                        \
        if (const int32_t injected_ = ::kezo::EnterOperation(op)) \
            return injected_;                                   \
    } while (0)
