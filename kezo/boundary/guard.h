// guard.h - the C boundary of code written in C++ against the framework (the
// stand-in's own operations, an application's entry points): an exception
// from the C++ they run on (memory that runs out inside a container, a thread
// that cannot start) becomes a framework status and never unwinds into a C
// caller. Built with the components, not installed.
#pragma once

#include <cstdint>
#include <new>

#include "kezo/kezo.h"

namespace kezo {

// Runs the operation's body: its status, KZ_ERR_NOMEMORY when memory ran
// out, KZ_ERR_FAILED for anything else that was thrown.
template <typename Body>
int32_t Guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return KZ_ERR_NOMEMORY;
    } catch (...) {
        return KZ_ERR_FAILED;
    }
}

// The same for an operation without a status: failed when anything was
// thrown.
template <typename T, typename Body>
T GuardedOr(T failed, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

template <typename Body>
void GuardedVoid(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace kezo
