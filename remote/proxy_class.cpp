// The proxy class "VORN" (TransportName "netobj"): registration, DrvNew, the
// object handlers of the class record and of its drivers, and DrvEnd, each
// with the owner whose words it uses. Its drivers stand for drivers on other
// stations; their method slots hold the client stubs (proxy_stubs.cpp).
#include "remote/proxy_class.h"

#include <cstdio>
#include <cstring>

#include "framework/release.h"
#include "remote/proxy_driver.h"

namespace vorn {
namespace {

template <std::size_t N>
void CopyText(char (&field)[N], const char *text) {
    std::snprintf(field, N, "%s", text);
}

void FillClassRecord(const ProxyOwner &owner, ClassRecord *record) {
    record->ClassFlags = 1;
    CopyText(record->ClassName, kProxyClassName);
    CopyText(record->Version, kProxyVersion);
    record->FrameworkWord = 0;
    record->TransportName = kProxyTransportName;
    record->DrvNew = owner.drv_new;
}

// The short name: the given name, or the owner's next counter value. False
// when a given name does not fit FullName behind "VORN:".
bool FormatShortName(const ProxyOwner &owner, const char *name,
                     char (&work)[kNameWorkBufferSize]) {
    if (name == nullptr) {
        const uint32_t number = owner.unnamed->fetch_add(1, std::memory_order_relaxed) + 1;
        std::snprintf(work, sizeof work, "%03u", number);
        return true;
    }
    if (!ShortNameFits(name)) return false;
    std::snprintf(work, sizeof work, "%s", name);
    return true;
}

// The destroy protocol shared by both handlers: refused while referenced,
// else the memory goes back when the framework asked for that with bit 7.
template <typename End>
int32_t Destroy(void *object, End end) {
    auto *header = static_cast<ObjHeader *>(object);
    if (__atomic_load_n(&header->RefCount, __ATOMIC_ACQUIRE) != 0) return kInUse;
    end(object);
    if ((header->Flags & kObjFlagFreeOnDestroy) != 0) obj_Free(object);
    return 0;
}

// Never while the owner's code is unknown (0): a message that is no destroy
// must free nothing.
bool IsDestroy(const ProxyOwner &owner, uint32_t code) {
    const uint32_t destroy = owner.destroy_code();
    return destroy != 0 && code == destroy;
}

}  // namespace

int32_t ProxyClassCreate(const ProxyOwner &Owner, ClassRecord **Out) {
    *Out = nullptr;
    void *object = nullptr;
    if (const int32_t status =
            obj_Create(&object, sizeof(ClassRecord), Owner.class_handler, kObjCreateOption))
        return status;
    auto *record = static_cast<ClassRecord *>(object);
    FillClassRecord(Owner, record);
    if (const int32_t status = cls_Register(record, 0, 0)) {
        Release(record);
        return status;
    }
    *Out = record;
    return 0;
}

int32_t ProxyClassRemove(ClassRecord *Record) {
    const int32_t status = cls_Unregister(Record, 0);
    // Without a class the framework is asked all the same, and its answer
    // changes nothing.
    if (Record == nullptr) return 0;
    // A class the framework still knows keeps its record.
    if (status != 0) return status;
    Release(Record);
    return 0;
}

int32_t ProxyDriverNew(const ProxyOwner &Owner, ClassRecord *Class, DrvRecord **Out,
                       uint32_t Address, const char *Name) {
    if (Out != nullptr) *Out = nullptr;
    TracePrint(Owner.trace_flag(), "-     %s.DrvNew : %s at Addr %08X\n", kProxyTraceTag,
               Name != nullptr ? Name : "", Address);

    // The name is checked before anything exists, so a refusal leaves nothing.
    char short_name[kNameWorkBufferSize];
    if (!FormatShortName(Owner, Name, short_name)) return VORN_ERR_PARAM;

    void *object = nullptr;
    if (const int32_t status =
            obj_Create(&object, sizeof(DrvRecord), Owner.driver_handler, kObjCreateOption))
        return status;
    auto *driver = static_cast<DrvRecord *>(object);

    if (const int32_t status = NameDriver(driver, short_name)) {
        Release(driver);
        return status;
    }
    driver->Address = Address;
    driver->Kind = kDrvKindProxy;
    driver->Class = Class;
    driver->Open = nullptr;
    driver->Close = nullptr;
    driver->FrameworkWord1 = 0;
    driver->FrameworkWord2 = 0;
    driver->RequestHandler = nullptr;
    ProxyMethodsInit(&driver->Methods);
    if (const int32_t status = MutexInit(&driver->DrvMutex, 0)) {
        Release(driver);
        return status;
    }
    // Set only once DrvMutex exists, so that DrvEnd deletes only a mutex that
    // was initialised.
    driver->InitMark = 1;

    if (Out != nullptr) {
        *Out = driver;  // the caller holds the creation reference
    } else {
        Release(driver);
    }
    return 0;
}

int32_t ProxyDriverMessage(const ProxyOwner &Owner, void *Object, uint32_t Code,
                           uint32_t *Result, uintptr_t Argument) {
    if (Result != nullptr) *Result = 0;
    if (!IsDestroy(Owner, Code)) return obj_DefaultHandler(Object, Code, Result, Argument);
    return Destroy(Object, [&Owner](void *object) {
        ProxyDriverEnd(Owner, static_cast<DrvRecord *>(object));
    });
}

int32_t ProxyClassMessage(const ProxyOwner &Owner, void *Object, uint32_t Code,
                          uint32_t *Result, uintptr_t Argument) {
    if (Result != nullptr) *Result = 0;
    // With the destroy code unknown the framework's default handler decides,
    // so that the record is not kept for ever.
    if (Owner.destroy_code() == 0) return obj_DefaultHandler(Object, Code, Result, Argument);
    if (!IsDestroy(Owner, Code)) return kNotSupported;
    return Destroy(Object, [](void *) {});
}

int32_t ProxyDriverEnd(const ProxyOwner &Owner, DrvRecord *Driver) {
    TracePrint(Owner.trace_flag(), "-     %s.DrvEnd %08X\n", kProxyTraceTag,
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Driver)));
    if (Driver == nullptr) return 0;
    if ((Driver->State & kDrvStateOpen) != 0 && Driver->Close != nullptr) Driver->Close(Driver, 0);
    if (Driver->InitMark == 1) MutexDelete(&Driver->DrvMutex);
    Driver->InitMark = 0;
    // A driver whose creation stopped before its name was copied has none.
    if (Driver->ShortName != nullptr) MemFree(Driver->ShortName, 0);
    Driver->ShortName = nullptr;
    return 0;
}

}  // namespace vorn
