// delivery_scope.h - which local drivers the calling thread is delivering an
// event to right now.
//
// A callback runs with its driver's DeliveryLock held, and the framework mutex
// is not recursive: a SysCfg or a destroy reached from inside the callback
// would wait for the delivery that is running it. Both ask this record first.
// Frames live on the stack of LocalSysCB; a callback that delivers to another
// driver nests a second frame inside the first.
#pragma once

#include <cstdint>

#include "framework/records.h"

namespace vorn::local {

class DeliveryScope {
public:
    explicit DeliveryScope(LocalDrvRecord *driver);
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope &) = delete;
    DeliveryScope &operator=(const DeliveryScope &) = delete;

    // The frame of a delivery to driver running on this thread, or null.
    static DeliveryScope *Find(const LocalDrvRecord *driver);

    // The driver lost its last reference inside its own callback: the
    // delivery completes the destroy once it no longer touches the driver.
    void DeferDestroy(uint32_t code) {
        destroy_deferred_ = true;
        destroy_code_ = code;
    }
    bool DestroyDeferred() const { return destroy_deferred_; }
    uint32_t DestroyCode() const { return destroy_code_; }

private:
    LocalDrvRecord *driver_;
    DeliveryScope *outer_;
    bool destroy_deferred_ = false;
    uint32_t destroy_code_ = 0;
};

}  // namespace vorn::local
