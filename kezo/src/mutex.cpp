// Framework mutexes: 8 bytes in the owner's memory, no allocation.
//
// Word 0 is the futex word: a tag in the upper half marks the record as
// initialised, the lower bits hold the lock state (free, held, held with
// sleepers). Word 1 holds the owner's thread id while the mutex is held.
// Taking uses acquire and giving release ordering on word 0, so the data the
// mutex protects is ordered by real atomics (and ThreadSanitizer sees it).
// The mutex is not recursive: taking it again on the owning thread is
// refused with KZ_ERR_DEADLOCK.
#include <atomic>
#include <cstdint>

#include "entry.h"
#include "futex.h"
#include "kezo/harness.h"
#include "platform/thread_id.h"

namespace kezo {
namespace {

constexpr uint32_t kTag = 0x4B5A0000u;  // "KZ" in the upper half
constexpr uint32_t kTagMask = 0xFFFF0000u;
constexpr uint32_t kFree = kTag | 0;
constexpr uint32_t kHeld = kTag | 1;
constexpr uint32_t kContended = kTag | 2;  // held, and someone may sleep on it
constexpr uint32_t kForever = 0xFFFFFFFFu;   // a time-out that never runs out

uint32_t ThreadId() {
    thread_local const uint32_t id = platform::SystemThreadId();
    return id;
}

uint32_t *StateWord(KzMutex *mutex) { return reinterpret_cast<uint32_t *>(mutex->Bytes); }
uint32_t *OwnerWord(KzMutex *mutex) { return reinterpret_cast<uint32_t *>(mutex->Bytes + 4); }

// Mutexes initialised and not yet deleted, for the tests' leak checks.
std::atomic<uint32_t> g_live_mutexes{0};

bool Usable(KzMutex *mutex) {
    return mutex != nullptr && reinterpret_cast<uintptr_t>(mutex) % 4 == 0 &&
           (__atomic_load_n(StateWord(mutex), __ATOMIC_ACQUIRE) & kTagMask) == kTag;
}

bool HeldByCaller(KzMutex *mutex) {
    // Only this thread ever stores its own id, so a relaxed read that sees it
    // is proof of ownership.
    return __atomic_load_n(OwnerWord(mutex), __ATOMIC_RELAXED) == ThreadId() &&
           (__atomic_load_n(StateWord(mutex), __ATOMIC_RELAXED) & ~kTagMask) != 0;
}

Clock::time_point DeadlineAfter(uint32_t timeout_ms) {
    if (timeout_ms == kForever) return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

int32_t Take(KzMutex *mutex, uint32_t timeout_ms) {
    uint32_t *state = StateWord(mutex);
    uint32_t seen = kFree;
    if (__atomic_compare_exchange_n(state, &seen, kHeld, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return 0;
    const Clock::time_point deadline = DeadlineAfter(timeout_ms);
    for (;;) {
        seen = __atomic_load_n(state, __ATOMIC_RELAXED);
        if ((seen & kTagMask) != kTag) return KZ_ERR_PARAM;  // deleted while waiting
        if (seen == kFree) {
            // Others may still sleep on it, so it is taken as contended.
            if (__atomic_compare_exchange_n(state, &seen, kContended, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
                return 0;
            continue;
        }
        if (seen == kHeld && !__atomic_compare_exchange_n(state, &seen, kContended, false,
                                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            continue;
        if (!FutexWait(state, kContended, deadline)) {
            // One last try: the holder may have given it at the very end.
            seen = kFree;
            if (__atomic_compare_exchange_n(state, &seen, kContended, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
                return 0;
            return KZ_ERR_TIMEOUT;
        }
    }
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t MutexInit(KzMutex *Mutex, uint32_t A) {
    KEZO_ENTER(KZ_OP_MUTEX_INIT);
    (void)A;
    if (Mutex == nullptr || reinterpret_cast<uintptr_t>(Mutex) % 4 != 0) return KZ_ERR_PARAM;
    // A second MutexInit of a live mutex makes no second mutex.
    if (!Usable(Mutex)) g_live_mutexes.fetch_add(1, std::memory_order_relaxed);
    __atomic_store_n(OwnerWord(Mutex), 0u, __ATOMIC_RELAXED);
    __atomic_store_n(StateWord(Mutex), kFree, __ATOMIC_RELEASE);
    return 0;
}

int32_t MutexDelete(KzMutex *Mutex) {
    KEZO_ENTER(KZ_OP_MUTEX_DELETE);
    if (!Usable(Mutex)) return KZ_ERR_PARAM;
    // A mutex that another thread holds is still in use; its owner's own
    // mutex may be deleted (it dies with it).
    const uint32_t state = __atomic_load_n(StateWord(Mutex), __ATOMIC_ACQUIRE);
    if (state != kFree && !HeldByCaller(Mutex)) return KZ_ERR_INUSE;
    __atomic_store_n(OwnerWord(Mutex), 0u, __ATOMIC_RELAXED);
    __atomic_store_n(StateWord(Mutex), 0u, __ATOMIC_RELEASE);
    g_live_mutexes.fetch_sub(1, std::memory_order_relaxed);
    FutexWake(StateWord(Mutex), INT32_MAX);
    return 0;
}

uint32_t kzh_LiveMutexes(void) { return g_live_mutexes.load(std::memory_order_relaxed); }

int32_t MutexTake(KzMutex *Mutex, uint32_t A, uint32_t TimeoutMs) {
    KEZO_ENTER(KZ_OP_MUTEX_TAKE);
    (void)A;
    if (!Usable(Mutex)) return KZ_ERR_PARAM;
    if (HeldByCaller(Mutex)) return KZ_ERR_DEADLOCK;
    const int32_t status = Take(Mutex, TimeoutMs);
    if (status == 0) __atomic_store_n(OwnerWord(Mutex), ThreadId(), __ATOMIC_RELAXED);
    return status;
}

int32_t MutexGive(KzMutex *Mutex) {
    KEZO_ENTER(KZ_OP_MUTEX_GIVE);
    if (!Usable(Mutex)) return KZ_ERR_PARAM;
    if (!HeldByCaller(Mutex)) return KZ_ERR_NOTOWNER;
    __atomic_store_n(OwnerWord(Mutex), 0u, __ATOMIC_RELAXED);
    const uint32_t before = __atomic_exchange_n(StateWord(Mutex), kFree, __ATOMIC_RELEASE);
    if (before == kContended) FutexWake(StateWord(Mutex), 1);
    return 0;
}

}  // extern "C"
