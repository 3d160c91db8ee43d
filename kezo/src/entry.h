// entry.h - the hook with which every framework operation begins: it counts
// the call and fires a fault that a test injected for it.
#pragma once

#include <cstdint>

namespace kezo {

// Counts one call of operation op and returns the status of an injected
// fault that fires on this call, or 0. An operation that gets a non-zero
// status returns it at once without doing its work. Caller is the address the
// operation returns to (it tells which module called); Subject the record the
// call is about, for the call log (null where there is none).
int32_t EnterOperation(uint32_t op, const void *caller, const void *subject);

}  // namespace kezo

// The first statement of every exported operation; the _ON form names the
// record the call is about.
#define KEZO_ENTER_ON(op, subject)                                                     \
    do {                                                                               \
        if (const int32_t injected_ =                                                  \
                ::kezo::EnterOperation(op, __builtin_return_address(0), (subject)))    \
            return injected_;                                                          \
    } while (0)
#define KEZO_ENTER(op) KEZO_ENTER_ON(op, nullptr)
