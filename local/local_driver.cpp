// Creating, opening and closing the drivers of the local class.
#include "framework/driver_name.h"
#include "local/local_driver.h"

#include <cstdio>
#include <cstring>

#include "framework/release.h"
#include "local/callback.h"
#include "local/local_names.h"
#include "local/trace_mask.h"
#include "local/request_dispatch.h"

namespace vorn::local {

namespace {

// Numbers the drivers created without a name; each gets its own number.
uint32_t DrvCounter = 0;

uint32_t NextDriverNumber() { return __atomic_add_fetch(&DrvCounter, 1, __ATOMIC_RELAXED); }

void FillRecord(LocalDrvRecord *driver, const ClassRecord *cls, uint32_t address) {
    DrvRecord &base = driver->Base;
    base.TransportName = cls->TransportName;
    base.Address = address;
    base.Kind = kDrvKindLocal;
    base.Class = const_cast<ClassRecord *>(cls);
    base.Open = LocalDrvOpen;
    base.Close = LocalDrvClose;
    base.FrameworkWord1 = 0;
    base.FrameworkWord2 = 0;
    base.RequestHandler = RequestDispatch;
    base.Methods = MethodTable{};
    base.Methods.SysCfg = LocalSysCfg;
    base.Methods.SysCB = LocalSysCB;
    driver->CallBackFct = DefaultCallBack;
    driver->CallBackParam = nullptr;
    driver->EventBuffer = nullptr;
    driver->EventBufferSize = 0;
}

int32_t InitMutexes(LocalDrvRecord *driver) {
    int32_t status = MutexInit(&driver->DeliveryLock, 0);
    if (status != 0) return status;
    status = MutexInit(&driver->Base.DrvMutex, 0);
    // The destroy handler deletes the mutexes only of a complete driver.
    if (status != 0) MutexDelete(&driver->DeliveryLock);
    return status;
}

// The half-built driver goes the way of every driver: its destroy gives back
// what it got so far.
int32_t Abandon(LocalDrvRecord *driver, int32_t status) {
    Release(driver);
    return status;
}

}  // namespace

int32_t LocalDrvNew(ClassRecord *Class, DrvRecord **Out, uint32_t /*Reserved*/, uint32_t Address,
                    const char *Name, uint32_t /*Reserved2*/) {
    TracePrint(trace::Always, "\n****** %s.DrvNew ******\n", kTraceTag);
    TracePrint(trace::Errors(), "\n-     %s : New Driver %s version %s\n", kClassName,
               Name != nullptr ? Name : "", kVersion);
    if (Out != nullptr) *Out = nullptr;
    // A longer name would be cut in FullName and found under another name.
    if (Name != nullptr && !ShortNameFits(Name)) return VORN_ERR_PARAM;

    void *object = nullptr;
    int32_t status = obj_Create(&object, sizeof(LocalDrvRecord), LocalDrvHandler, kObjCreateOption);
    if (status != 0) return status;
    auto *driver = static_cast<LocalDrvRecord *>(object);

    char work[kWorkBufferSize];
    if (Name != nullptr) {
        std::snprintf(work, sizeof work, "%s", Name);
    } else {
        std::snprintf(work, sizeof work, "%03u", NextDriverNumber());
    }
    status = NameDriver(&driver->Base, work);
    if (status != 0) return Abandon(driver, status);
    FillRecord(driver, Class, Address);
    TraceMaskFromProfile(work);
    status = InitMutexes(driver);
    if (status != 0) return Abandon(driver, status);
    driver->Base.InitMark = 1;

    if (Out == nullptr) {
        Release(driver);  // nobody asked for it: it goes again at once
        return 0;
    }
    *Out = &driver->Base;  // the caller now holds the creation reference
    return 0;
}

void LocalDrvForgetNumbers() { __atomic_store_n(&DrvCounter, 0u, __ATOMIC_RELAXED); }

int32_t LocalDrvOpen(void * /*Driver*/, uint32_t /*A*/, uint32_t /*B*/) {
    TracePrint(trace::Always, "\n****** %s.DrvOpen ******\n", kTraceTag);
    if ((trace::Errors() & 2) != 0) TracePrint(trace::Always, "-     %s.Open\n", kClassName);
    return 0;
}

int32_t LocalDrvClose(void * /*Driver*/, uint32_t /*A*/) {
    TracePrint(trace::Always, "\n****** %s.DrvClose ******\n", kTraceTag);
    if ((trace::Errors() & 2) != 0) TracePrint(trace::Always, "-     %s.Close\n", kClassName);
    return 0;
}

}  // namespace vorn::local
