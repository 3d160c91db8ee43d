// release.h - dropping a reference, and the process-wide words of the library.
#pragma once

#include <cstdint>

#include "framework/records.h"

namespace vorn {

// Drops one reference: decrements RefCount (never below 0) and calls
// obj_Delete when the count was 1 or less before. The caller empties its own
// pointer afterwards. Returns obj_Delete's status, or 0.
int32_t Release(void *object);

// Releases *object if it is set and empties the pointer.
template <typename T>
inline void ReleaseAndClear(T *&object) {
    if (object != nullptr) {
        Release(object);
        object = nullptr;
    }
}

// The framework's destroy message code; set by the start snapshot, 0 at load.
extern uint32_t SYS_MSG_DESTROY;
// The verbosity mask; written only by the local DrvNew, 0 at load.
extern uint32_t TraceMask;

// SYS_MSG_DESTROY as a single word read without a lock; the start snapshot
// may write it while another thread's handler compares a code with it.
inline uint32_t DestroyCode() { return __atomic_load_n(&SYS_MSG_DESTROY, __ATOMIC_RELAXED); }
// Whether Code is the framework's destroy message. Until a snapshot has
// brought the code (ConfigLevel 0, or a failing sys_ConfigGet at the first
// start) it is unknown, and no message is taken for a destroy: the handlers
// then leave every message to the framework's default handler, which
// destroys the record as it would any other. What the driver owns beside the
// record is then not given back, but nothing is freed on a message that was
// no destroy.
inline bool IsDestroyMessage(uint32_t Code) {
    const uint32_t destroy = DestroyCode();
    return destroy != 0 && Code == destroy;
}

// The statuses the library forms on the framework's generic base.
inline constexpr int32_t kNotSupported = SYS_ERR_BASE + 2;  // SYS_ERR_NOTSUPPORTED
inline constexpr int32_t kInUse = SYS_ERR_BASE + 9;         // SYS_ERR_INUSE

// The five trace level flags. A line is written when bit 0 of its flag is set.
namespace trace {
inline constexpr uint32_t Always = 1;  // banners, event dump, plug-in errors
inline constexpr uint32_t Never = 0;   // the proxy class's lines
uint32_t Errors();    // the mask itself: bit 0
uint32_t Detail();    // mask >> 1: class and configuration detail, bit 1
uint32_t Progress();  // mask >> 2: progress of the emulator link, bit 2
}  // namespace trace

}  // namespace vorn
