// method_slots.h - calling a driver's method through its method table, the
// one rule shared by the exported entry points, the request dispatcher and
// the emulator: a null handle or an empty slot answers "not supported", and
// everything else is passed on unchanged. Keeps no state, takes no lock.
#pragma once

#include "framework/records.h"
#include "framework/release.h"

namespace vorn {

template <auto Slot, typename... Args>
int32_t CallSlot(DrvRecord *handle, Args... args) {
    if (handle == nullptr) return kNotSupported;
    const auto method = handle->Methods.*Slot;
    if (method == nullptr) return kNotSupported;
    return method(handle, args...);
}

}  // namespace vorn
