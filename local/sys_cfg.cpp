// SysCfg of a local driver: chooses the function that receives its events.
#include <cstring>

#include "framework/release.h"
#include "local/callback.h"
#include "local/delivery_scope.h"
#include "local/local_driver.h"
#include "local/local_names.h"

namespace vorn {

namespace {

struct CallBackPair {
    VornCallBack fct;
    void *param;
};

// The three configuration forms, told apart by their length; false for
// anything else. Data[0] has been checked to be the callback kind.
bool DecodeForm(uint32_t len, const uint8_t *data, CallBackPair *pair) {
    switch (len) {
    case kInstallFormSize:
        std::memcpy(&pair->fct, data + 1, sizeof pair->fct);
        std::memcpy(&pair->param, data + 1 + sizeof pair->fct, sizeof pair->param);
        return true;
    case kRemoveFormSize:
        *pair = {nullptr, nullptr};
        return true;
    case kDefaultFormSize:
        *pair = {DefaultCallBack, nullptr};
        return data[1] == kDefaultFormMark;
    default:
        return false;
    }
}

// The pair changes only between deliveries, so a delivery calls the old pair
// or the new one, never a mix, and never the old one once this has returned.
// Inside the driver's own callback this thread already holds the lock: the
// change is made at once and the running callback completes.
int32_t Install(LocalDrvRecord *driver, const CallBackPair &pair) {
    const bool reentrant = local::DeliveryScope::Find(driver) != nullptr;
    if (!reentrant) {
        const int32_t status = MutexTake(&driver->DeliveryLock, 0, local::kWaitMs);
        if (status != 0) return status;
    }
    driver->CallBackFct = pair.fct;
    driver->CallBackParam = pair.param;
    return reentrant ? 0 : MutexGive(&driver->DeliveryLock);
}

}  // namespace

int32_t LocalSysCfg(DrvRecord *Handle, uint32_t Len, const uint8_t *Data, uint32_t *ReplyLen,
                    uint8_t * /*Reply: SysCfg writes no reply*/) {
    // The count is only shown; a caller that offers none must not crash here.
    const uint32_t room = ReplyLen != nullptr ? *ReplyLen : 0;
    TracePrint(trace::Detail(), "\n%s.SysCfg (%d, %d) PC", local::kTraceTag,
               static_cast<int32_t>(Len), static_cast<int32_t>(room));
    if (Len == 0 || Data[0] != kCfgKindCallBack) return VORN_ERR_PARAM;
    CallBackPair pair{};
    if (!DecodeForm(Len, Data, &pair)) return VORN_ERR_PARAM;
    return Install(local::AsLocal(Handle), pair);
}

}  // namespace vorn
