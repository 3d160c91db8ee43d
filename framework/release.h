// release.h - dropping a reference, and the statuses formed on the framework's
// base. The library's process-wide words are declared in library_words.h.
#pragma once

#include <cstdint>

#include "framework/library_words.h"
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

// The statuses the library forms on the framework's generic base.
inline constexpr int32_t kNotSupported = SYS_ERR_BASE + 2;  // SYS_ERR_NOTSUPPORTED
inline constexpr int32_t kInUse = SYS_ERR_BASE + 9;         // SYS_ERR_INUSE

}  // namespace vorn
