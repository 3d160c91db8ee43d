// counted_new.h - every operator new of the process, counted, and on request
// one of the calling thread's failing, the way memory that runs out does.
//
// Defines the replacement forms of the global operator new and delete, so it
// goes into exactly one source file of a program. Replacing them in the
// program replaces them for the whole process, the emulator's and the
// library's shared objects included, once they are visible outside the
// program. Another source file of the same program that reads the count
// defines VORN_COUNTED_NEW_ELSEWHERE before it includes this: it then gets
// the count and the failing without a second definition of the operators.
#ifndef VORN_TESTS_SUPPORT_COUNTED_NEW_H
#define VORN_TESTS_SUPPORT_COUNTED_NEW_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vorn::testing {

inline std::atomic<uint64_t> g_news{0};

// How many times any form of operator new has run in the process so far.
inline uint64_t CountedNews() { return g_news.load(std::memory_order_relaxed); }

namespace counted_new_detail {

// Per thread: whether an allocation is to fail, how many succeed before it,
// and whether one has failed.
inline thread_local bool t_armed = false;
inline thread_local uint32_t t_left = 0;
inline thread_local bool t_failed = false;

inline bool FailsNow() noexcept {
    if (!t_armed) return false;
    if (t_left > 0) {
        --t_left;
        return false;
    }
    t_armed = false;
    t_failed = true;
    return true;
}

}  // namespace counted_new_detail

// The calling thread's allocations after the first `succeeding` fail, one
// only, until AllocationsSucceed: operator new throws std::bad_alloc, its
// nothrow form gives null. Other threads allocate as usual.
inline void FailAllocationAfter(uint32_t succeeding) {
    counted_new_detail::t_left = succeeding;
    counted_new_detail::t_failed = false;
    counted_new_detail::t_armed = true;
}

// Ends the failing and tells whether an allocation failed meanwhile.
inline bool AllocationsSucceed() {
    counted_new_detail::t_armed = false;
    return counted_new_detail::t_failed;
}

namespace counted_new_detail {

inline void *Allocate(std::size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (FailsNow()) throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

inline void *AllocateNoThrow(std::size_t size) noexcept {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (FailsNow()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

inline void *AlignedBlock(std::size_t size, std::align_val_t align) noexcept {
    const auto alignment = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

inline void *AllocateAligned(std::size_t size, std::align_val_t align) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (FailsNow()) throw std::bad_alloc();
    if (void *p = AlignedBlock(size, align)) return p;
    throw std::bad_alloc();
}

inline void *AllocateAlignedNoThrow(std::size_t size, std::align_val_t align) noexcept {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (FailsNow()) return nullptr;
    return AlignedBlock(size, align);
}

}  // namespace counted_new_detail
}  // namespace vorn::testing

#ifndef VORN_COUNTED_NEW_ELSEWHERE
#define VORN_COUNTED __attribute__((visibility("default")))
VORN_COUNTED void *operator new(std::size_t size) {
    return vorn::testing::counted_new_detail::Allocate(size);
}
VORN_COUNTED void *operator new[](std::size_t size) {
    return vorn::testing::counted_new_detail::Allocate(size);
}
VORN_COUNTED void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return vorn::testing::counted_new_detail::AllocateNoThrow(size);
}
VORN_COUNTED void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return vorn::testing::counted_new_detail::AllocateNoThrow(size);
}
VORN_COUNTED void *operator new(std::size_t size, std::align_val_t align) {
    return vorn::testing::counted_new_detail::AllocateAligned(size, align);
}
VORN_COUNTED void *operator new[](std::size_t size, std::align_val_t align) {
    return vorn::testing::counted_new_detail::AllocateAligned(size, align);
}
VORN_COUNTED void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return vorn::testing::counted_new_detail::AllocateAlignedNoThrow(size, align);
}
VORN_COUNTED void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return vorn::testing::counted_new_detail::AllocateAlignedNoThrow(size, align);
}
VORN_COUNTED void operator delete(void *p) noexcept { std::free(p); }
VORN_COUNTED void operator delete[](void *p) noexcept { std::free(p); }
VORN_COUNTED void operator delete(void *p, std::size_t) noexcept { std::free(p); }
VORN_COUNTED void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
VORN_COUNTED void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
VORN_COUNTED void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
VORN_COUNTED void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
VORN_COUNTED void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
VORN_COUNTED void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
VORN_COUNTED void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
#undef VORN_COUNTED
#endif  // VORN_COUNTED_NEW_ELSEWHERE

#endif
