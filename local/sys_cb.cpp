// SysCB of a local driver: delivers one event to the installed callback.
#include <cstdint>
#include <cstring>

#include "framework/release.h"
#include "local/callback.h"
#include "local/delivery_scope.h"
#include "local/local_driver.h"
#include "local/local_names.h"
#include "local/running_deliveries.h"

namespace vorn {

namespace {

constexpr uint32_t kBufferStep = 1024;
// The longest event whose buffer size, the next multiple of the step above
// it, still fits 32 bits.
constexpr uint32_t kLongestEvent = UINT32_MAX - kBufferStep;

// The smallest multiple of the step that is greater than len: there is
// always room for the event and for a little growth.
uint32_t BufferSizeFor(uint32_t len) { return (len / kBufferStep + 1) * kBufferStep; }

// Both a callback's own error and every failing status that SysCB returns.
void TraceCallBackError(const LocalDrvRecord *driver, int32_t status) {
    TracePrint(trace::Errors(), "\n%s.SysCB - CallBackFct error: %d", driver->Base.FullName,
               status);
}

// Makes EventBuffer hold at least len bytes. A buffer is kept from one event
// to the next and only replaced by a larger one, so after the first few
// events a delivery allocates nothing.
int32_t EnsureBuffer(LocalDrvRecord *driver, uint32_t len) {
    if (len > driver->EventBufferSize) {
        if (driver->EventBuffer != nullptr) MemFree(driver->EventBuffer, 0);
        driver->EventBuffer = nullptr;
        driver->EventBufferSize = 0;
    }
    if (driver->EventBufferSize != 0) return 0;
    const uint32_t size = BufferSizeFor(len);
    void *buffer = nullptr;
    const int32_t status = MemAlloc(&buffer, size);
    if (status != 0) return status;
    driver->EventBuffer = static_cast<uint8_t *>(buffer);
    driver->EventBufferSize = size;
    return 0;
}

// Steps under the lock. Without a callback there is nobody to show the
// event to, so it is neither copied nor is the buffer grown for it.
int32_t Deliver(LocalDrvRecord *driver, uint32_t len, const uint8_t *data) {
    const VornCallBack fct = driver->CallBackFct;
    if (fct == nullptr) return 0;
    const int32_t status = EnsureBuffer(driver, len);
    if (status != 0) {
        TracePrint(trace::Errors(), "\n%s.SysCB - MemAlloc error: %d", driver->Base.FullName,
                   status);
        return status;
    }
    if (len != 0) std::memcpy(driver->EventBuffer, data, len);
    const int32_t result = fct(&driver->Base, driver->EventBuffer, len, driver->CallBackParam);
    if (result != 0) TraceCallBackError(driver, result);
    return 0;
}

}  // namespace

int32_t LocalSysCB(DrvRecord *Handle, uint32_t Len, const uint8_t *Data) {
    const local::RunningDelivery running;
    LocalDrvRecord *driver = local::AsLocal(Handle);
    // No buffer could hold it: refused before anything is taken or copied.
    if (Len > kLongestEvent) {
        TraceCallBackError(driver, VORN_ERR_PARAM);
        return VORN_ERR_PARAM;
    }
    const int32_t taken = MutexTake(&driver->DeliveryLock, 0, local::kWaitMs);
    if (taken != 0) {
        TracePrint(trace::Errors(), "\n%s.SysCB - MutexTake error: %d", driver->Base.FullName,
                   taken);
        TraceCallBackError(driver, taken);
        return taken;
    }
    bool destroy_deferred = false;
    uint32_t destroy_code = 0;
    int32_t status = 0;
    {
        local::DeliveryScope scope(driver);
        const int32_t delivered = Deliver(driver, Len, Data);
        // Once the lock is given back a destroy waiting on another thread may
        // free the driver: every line that names it is written before.
        if (delivered != 0) TraceCallBackError(driver, delivered);
        const int32_t given = MutexGive(&driver->DeliveryLock);
        // A give that failed left the lock held, so the driver is still ours.
        if (delivered == 0 && given != 0) TraceCallBackError(driver, given);
        status = delivered != 0 ? delivered : given;
        destroy_deferred = scope.DestroyDeferred();
        destroy_code = scope.DestroyCode();
    }
    if (destroy_deferred) local::LocalDrvFinishDestroy(driver, destroy_code);
    return status;
}

}  // namespace vorn
