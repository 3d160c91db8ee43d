// The emulator's class and driver records. The driver's requests go through
// the library's own dispatcher, so the emulator reads exactly the wire format
// that the library's proxy drivers write.
#include "emulator_class.h"

#include <cstdio>
#include <cstring>

#include "event_proxy.h"
#include "framework/release.h"
#include "remote/dispatcher.h"

namespace vornapf {
namespace {

#pragma pack(push, 1)
struct EmulatorClassRecord {
    ClassRecord Base;
    DrvRecord *Driver;  // VORN:Y, holding its creation reference
};
#pragma pack(pop)

constexpr char kClassName[] = "VORN";
constexpr char kVersion[] = "v1r00e";
constexpr char kDriverName[] = "Y";
constexpr char kEmptyText[] = "";

int32_t DrvOpen(void *, uint32_t, uint32_t) { return 0; }
int32_t DrvClose(void *, uint32_t) { return 0; }

// Gives back what the driver owns, then lets the framework destroy it.
int32_t DriverHandler(void *object, uint32_t code, uint32_t *out, uintptr_t argument) {
    if (IsDestroyMessage(code)) {
        auto *driver = static_cast<DrvRecord *>(object);
        if (driver->ShortName != nullptr) {
            MemFree(driver->ShortName, 0);
            driver->ShortName = nullptr;
        }
        MutexDelete(&driver->DrvMutex);
    }
    return drv_DefaultHandler(object, code, out, argument);
}

int32_t DrvNew(ClassRecord *driver_class, DrvRecord **out, uint32_t, uint32_t address,
               const char *name, uint32_t) {
    if (out != nullptr) *out = nullptr;
    if (name == nullptr || std::strcmp(name, kDriverName) != 0) return VORN_ERR_PARAM;
    void *object = nullptr;
    int32_t status = obj_Create(&object, sizeof(DrvRecord), DriverHandler, kObjCreateOption);
    if (status != 0) return status;
    auto *driver = static_cast<DrvRecord *>(object);
    void *short_name = nullptr;
    status = MemAlloc(&short_name, sizeof kDriverName);
    if (status == 0) status = MutexInit(&driver->DrvMutex, 0);
    if (status != 0) {
        if (short_name != nullptr) MemFree(short_name, 0);
        vorn::Release(driver);
        return status;
    }
    std::memcpy(short_name, kDriverName, sizeof kDriverName);
    driver->ShortName = static_cast<char *>(short_name);
    driver->InitMark = 1;
    std::snprintf(driver->FullName, sizeof driver->FullName, "%s:%s", kClassName, kDriverName);
    driver->TransportName = driver_class->TransportName;
    driver->Address = address;
    driver->Kind = kDrvKindLocal;
    driver->Class = driver_class;
    driver->Open = DrvOpen;
    driver->Close = DrvClose;
    driver->RequestHandler = vorn::DispatchRequest;
    EmulatorMethodsInit(&driver->Methods);
    if (out != nullptr) {
        *out = driver;
    } else {
        vorn::Release(driver);
    }
    return 0;
}

int32_t ClassOpen(void *self, uint32_t, uint32_t) {
    auto *record = static_cast<EmulatorClassRecord *>(self);
    DrvRecord *driver = nullptr;
    int32_t status = DrvNew(&record->Base, &driver, 0, 0, kDriverName, 1);
    if (status != 0) return status;
    status = drv_Open(driver, 0, 0);
    if (status != 0) {
        vorn::Release(driver);
        return status;
    }
    record->Driver = driver;
    return 0;
}

int32_t ClassClose(void *self, uint32_t) {
    auto *record = static_cast<EmulatorClassRecord *>(self);
    if (record->Driver == nullptr) return 0;
    const int32_t status = drv_Close(record->Driver, 0);
    // The field is packed and unaligned: no reference may bind to it.
    DrvRecord *driver = record->Driver;
    record->Driver = nullptr;
    vorn::Release(driver);
    return status;
}

}  // namespace

int32_t EmulatorClassRegister(ClassRecord **out) {
    *out = nullptr;
    void *object = nullptr;
    int32_t status =
        obj_Create(&object, sizeof(EmulatorClassRecord), cls_DefaultHandler, kObjCreateOption);
    if (status != 0) return status;
    auto *record = static_cast<EmulatorClassRecord *>(object);
    record->Base.ClassFlags = 1;
    std::snprintf(record->Base.ClassName, sizeof record->Base.ClassName, "%s", kClassName);
    std::snprintf(record->Base.Version, sizeof record->Base.Version, "%s", kVersion);
    record->Base.TransportName = kEmptyText;
    record->Base.Open = ClassOpen;
    record->Base.Close = ClassClose;
    record->Base.DrvNew = DrvNew;
    status = cls_Register(&record->Base, 0, 0);
    if (status != 0) {
        // A class whose Open failed may still hold its driver.
        ClassClose(record, 0);
        vorn::Release(record);
        return status;
    }
    if (record->Driver == nullptr) {
        // Registered but not opened: nothing would answer as VORN:Y.
        cls_Unregister(&record->Base, 0);
        vorn::Release(record);
        return KZ_ERR_NOTOPEN;
    }
    *out = &record->Base;
    return 0;
}

void EmulatorClassUnregister(ClassRecord *driver_class) {
    if (driver_class == nullptr) return;
    cls_Unregister(driver_class, 0);
    // A framework that did not close the class before unregistering it
    // leaves the driver to us.
    ClassClose(driver_class, 0);
    vorn::Release(driver_class);
}

}  // namespace vornapf
