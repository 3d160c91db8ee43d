/*
 * Replaces the global operator new and delete so that a test can make one chosen allocation of its
 * own thread fail. FailAllocationAfter arms a per-thread countdown, the allocating functions ask
 * FailsNow before they touch the heap, and AllocationsSucceed disarms it and reports whether the
 * failure happened.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace vorn::testing {
namespace {

// Per thread: allocations left to succeed (armed), and whether one failed.
thread_local bool t_armed = false;
thread_local uint32_t t_left = 0;
thread_local bool t_failed = false;

bool FailsNow() {
    if (!t_armed) return false;
    // With FailAllocationAfter(2), two allocations take the count from 2 to 0 and the third fails.
    if (t_left > 0) {
        --t_left;
        return false;
    }
    // Disarmed before the failure is reported, so allocations made while handling it succeed.
    t_armed = false;
    t_failed = true;
    return true;
}

void *Allocate(std::size_t size) {
    if (FailsNow()) throw std::bad_alloc();
    // malloc(0) may return null, but operator new must not, so zero asks for one byte.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void *AllocateNoThrow(std::size_t size) noexcept {
    if (FailsNow()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void *AllocateAligned(std::size_t size, std::align_val_t align) {
    if (FailsNow()) throw std::bad_alloc();
    const auto alignment = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment for aligned_alloc: 20 bytes at 16 become 32. Size 0
    // stays 0 and is replaced by one full alignment below.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void *p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

void FailAllocationAfter(uint32_t succeeding) {
    t_left = succeeding;
    // Clears the result of an earlier run, which otherwise stays readable.
    t_failed = false;
    t_armed = true;
}

bool AllocationsSucceed() {
    // Needed even when nothing failed, or a later allocation of this thread would.
    t_armed = false;
    return t_failed;
}

}  // namespace vorn::testing

// Replacing the global forms in the test program replaces them for the whole
// process, once they are visible outside the program.
#define REPLACED __attribute__((visibility("default")))
using vorn::testing::Allocate;
using vorn::testing::AllocateAligned;
using vorn::testing::AllocateNoThrow;
REPLACED void *operator new(std::size_t size) { return Allocate(size); }
REPLACED void *operator new[](std::size_t size) { return Allocate(size); }
REPLACED void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return AllocateNoThrow(size); }
REPLACED void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return AllocateNoThrow(size); }
REPLACED void *operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
REPLACED void *operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
// free takes memory from both malloc and aligned_alloc, so every delete form can share it.
REPLACED void operator delete(void *p) noexcept { std::free(p); }
REPLACED void operator delete[](void *p) noexcept { std::free(p); }
REPLACED void operator delete(void *p, std::size_t) noexcept { std::free(p); }
REPLACED void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
REPLACED void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
REPLACED void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
REPLACED void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
REPLACED void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
