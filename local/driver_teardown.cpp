// Destroying a local driver: what it owns goes back before the framework's
// default driver handler frees the record.
#include "framework/release.h"
#include "local/delivery_scope.h"
#include "local/local_driver.h"
#include "local/local_names.h"

namespace vorn::local {

namespace {

void GiveBackOwned(LocalDrvRecord *driver) {
    DrvRecord &base = driver->Base;
    if (driver->EventBuffer != nullptr) MemFree(driver->EventBuffer, 0);
    driver->EventBuffer = nullptr;
    driver->EventBufferSize = 0;
    if (base.ShortName != nullptr) MemFree(base.ShortName, 0);
    base.ShortName = nullptr;
    if (base.InitMark == 1) {
        MutexDelete(&driver->DeliveryLock);
        MutexDelete(&base.DrvMutex);
        base.InitMark = 0;
    }
}

int32_t Destroy(LocalDrvRecord *driver, uint32_t code, uint32_t *out, uintptr_t argument) {
    GiveBackOwned(driver);
    return drv_DefaultHandler(driver, code, out, argument);
}

}  // namespace

int32_t LocalDrvHandler(void *Object, uint32_t Code, uint32_t *Out, uintptr_t Argument) {
    if (!IsDestroyMessage(Code)) return drv_DefaultHandler(Object, Code, Out, Argument);
    auto *driver = static_cast<LocalDrvRecord *>(Object);
    if (__atomic_load_n(&driver->Base.Header.RefCount, __ATOMIC_ACQUIRE) != 0) {
        return SYS_ERR_INUSE;
    }
    if (DeliveryScope *scope = DeliveryScope::Find(driver)) {
        scope->DeferDestroy(Code);
        return 0;
    }
    if (driver->Base.InitMark == 1) {
        // A delivery still running on another thread holds the lock and the
        // record: wait for it to let go before the record goes.
        const int32_t status = MutexTake(&driver->DeliveryLock, 0, kWaitMs);
        if (status != 0) return status;
        MutexGive(&driver->DeliveryLock);
    }
    return Destroy(driver, Code, Out, Argument);
}

void LocalDrvFinishDestroy(LocalDrvRecord *driver, uint32_t code) {
    uint32_t out = 0;
    Destroy(driver, code, &out, 0);
}

}  // namespace vorn::local
