// Classes and drivers of a station: cls_Register and cls_Unregister, drv_Open
// and drv_Close, and the default handlers of driver and class records.
//
// Registering a class opens it: the class's Open runs right after it is
// known. When Open fails the class is unregistered again and cls_Register
// returns Open's status, so nothing half-registered stays behind.
// cls_Unregister closes an opened class before it forgets it.
//
// Which station an open driver or a registered class belongs to is kept in a
// table beside the records, so that no field of a record changes but State.
#include "registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "entry.h"
#include "guard.h"
#include "kezo/harness.h"
#include "objects.h"
#include "station.h"

namespace kezo {

int32_t DestroyUnreferenced(void *object);  // objects.cpp

bool IsNameField(const char *field, uint32_t size) {
    const size_t length = strnlen(field, size);
    return length != 0 && length < size;
}

namespace {

enum class Placed { Driver, Class };
struct Placement {
    uint32_t node;
    Placed kind;
};
struct PlacementTable {
    std::mutex mutex;
    std::unordered_map<const void *, Placement> placed;
};
PlacementTable &Placements() {
    static PlacementTable *table = new PlacementTable;
    return *table;
}
void Place(const void *record, uint32_t node, Placed kind) {
    PlacementTable &table = Placements();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.placed[record] = Placement{node, kind};
}
void Unplace(const void *record) {
    PlacementTable &table = Placements();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.placed.erase(record);
}
// The node of the station where the record is open or registered, or 0.
uint32_t NodeOf(const void *record, Placed kind) {
    PlacementTable &table = Placements();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.placed.find(record);
    return it != table.placed.end() && it->second.kind == kind ? it->second.node : 0;
}

KzStation *StationOfNode(uint32_t node) {
    KzStation *station = node != 0 ? StationByNode(node) : nullptr;
    return station != nullptr ? station : CurrentStation();
}

// Takes the driver off the registry of its station, if it is there.
void UnregisterDriver(DrvRecord *driver) {
    const uint32_t node = NodeOf(driver, Placed::Driver);
    if (node == 0) return;
    KzStation *station = StationOfNode(node);
    {
        std::lock_guard<RegistryLock> lock(station->registry_lock);
        auto it = station->open_drivers.find(driver->FullName);
        if (it != station->open_drivers.end() && it->second == driver) station->open_drivers.erase(it);
        Unplace(driver);
        driver->State = static_cast<uint8_t>(driver->State & ~kDrvStateOpen);
    }
}

// Takes the class off the registry of its station; returns whether it had
// been opened, or false with found = false when it was not registered.
bool UnregisterClass(ClassRecord *record, bool *found) {
    *found = false;
    KzStation *station = StationOfNode(NodeOf(record, Placed::Class));
    std::lock_guard<RegistryLock> lock(station->registry_lock);
    auto it = std::find_if(station->classes.begin(), station->classes.end(),
                           [record](const ClassEntry &entry) { return entry.record == record; });
    if (it == station->classes.end()) return false;
    *found = true;
    const bool opened = it->opened;
    station->classes.erase(it);
    Unplace(record);
    return opened;
}

}  // namespace

void ForgetOnFree(void *object) {
    if (NodeOf(object, Placed::Driver) != 0) UnregisterDriver(static_cast<DrvRecord *>(object));
    if (NodeOf(object, Placed::Class) != 0) {
        bool found = false;
        UnregisterClass(static_cast<ClassRecord *>(object), &found);
    }
}

namespace {

int32_t FindOpenDriverLocked(KzStation *station, const char *full_name, DrvRecord **driver) {
    auto it = station->open_drivers.find(full_name);
    if (it == station->open_drivers.end()) return KZ_ERR_NOTFOUND;
    // The reference is taken under the registry lock, and a driver leaves the
    // registry under it before its memory goes: the record cannot vanish here.
    const int32_t status = AddReference(&it->second->Header);
    if (status == 0) *driver = it->second;
    return status;
}

}  // namespace

int32_t FindOpenDriver(KzStation *station, const char *full_name, DrvRecord **driver, int reader) {
    *driver = nullptr;
    if (reader >= 0 && static_cast<unsigned>(reader) < RegistryLock::kReaders) {
        const auto index = static_cast<unsigned>(reader);
        station->registry_lock.lock_shared(index);
        const int32_t status = FindOpenDriverLocked(station, full_name, driver);
        station->registry_lock.unlock_shared(index);
        return status;
    }
    std::lock_guard<RegistryLock> lock(station->registry_lock);
    return FindOpenDriverLocked(station, full_name, driver);
}

bool IsDriverOpen(KzStation *station, const char *full_name) {
    std::lock_guard<RegistryLock> lock(station->registry_lock);
    return station->open_drivers.count(full_name) != 0;
}

ClassRecord *FindClass(KzStation *station, const char *class_name, const char *transport_name) {
    std::lock_guard<RegistryLock> lock(station->registry_lock);
    for (const ClassEntry &entry : station->classes) {
        ClassRecord *record = entry.record;
        if (std::strncmp(record->ClassName, class_name, kFullNameSize) != 0) continue;
        const char *transport = record->TransportName != nullptr ? record->TransportName : "";
        if (std::strcmp(transport, transport_name) != 0) continue;
        if (LivePrefix(record) != nullptr && AddReference(&record->Header) != 0) continue;
        return record;
    }
    return nullptr;
}

void ReleaseClass(ClassRecord *record) {
    if (LivePrefix(record) != nullptr) ReleaseObject(record);
}

}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t cls_Register(ClassRecord *Class, uint32_t A, uint32_t B) {
    KEZO_ENTER_ON(KZ_OP_CLS_REGISTER, Class);
    return Guarded([&]() -> int32_t {
        (void)A, (void)B;
        if (Class == nullptr || !IsNameField(Class->ClassName, kFullNameSize)) return KZ_ERR_PARAM;
        KzStation *station = CurrentStation();
        {
            std::lock_guard<RegistryLock> lock(station->registry_lock);
            if (NodeOf(Class, Placed::Class) != 0) return KZ_ERR_EXISTS;
            for (const ClassEntry &entry : station->classes)
                if (entry.record == Class) return KZ_ERR_EXISTS;
            station->classes.push_back(ClassEntry{Class, false});
            // Memory that runs out here leaves the class unknown, not half known.
            try {
                Place(Class, station->node, Placed::Class);
            } catch (...) {
                station->classes.pop_back();
                throw;
            }
        }
        if (Class->Open != nullptr) {
            const int32_t status = Class->Open(Class, 0, 0);
            if (status != 0) {
                bool found = false;
                UnregisterClass(Class, &found);
                return status;
            }
        }
        std::lock_guard<RegistryLock> lock(station->registry_lock);
        for (ClassEntry &entry : station->classes)
            if (entry.record == Class) entry.opened = Class->Open != nullptr;
        return 0;
    });
}

int32_t cls_Unregister(ClassRecord *Class, uint32_t A) {
    KEZO_ENTER_ON(KZ_OP_CLS_UNREGISTER, Class);
    return Guarded([&]() -> int32_t {
        (void)A;
        if (Class == nullptr) return KZ_ERR_NOTFOUND;
        KzStation *station = StationOfNode(NodeOf(Class, Placed::Class));
        bool opened = false;
        {
            std::lock_guard<RegistryLock> lock(station->registry_lock);
            auto it =
                std::find_if(station->classes.begin(), station->classes.end(),
                             [Class](const ClassEntry &entry) { return entry.record == Class; });
            if (it == station->classes.end()) return KZ_ERR_NOTFOUND;
            opened = it->opened;
        }
        // Close runs while the class is still known, as Open did; its failure is
        // reported, but the class is forgotten all the same, since its owner is
        // about to release the record.
        int32_t status = 0;
        if (opened && Class->Close != nullptr) status = Class->Close(Class, 0);
        bool found = false;
        UnregisterClass(Class, &found);
        return status;
    });
}

int32_t drv_Open(DrvRecord *Driver, uint32_t A, uint32_t B) {
    KEZO_ENTER_ON(KZ_OP_DRV_OPEN, Driver);
    return Guarded([&]() -> int32_t {
        (void)A, (void)B;
        if (Driver == nullptr || !IsNameField(Driver->FullName, kFullNameSize)) return KZ_ERR_PARAM;
        KzStation *station = CurrentStation();
        const std::string name(Driver->FullName);
        {
            std::lock_guard<RegistryLock> lock(station->registry_lock);
            if ((Driver->State & kDrvStateOpen) != 0 || station->open_drivers.count(name) != 0)
                return KZ_ERR_EXISTS;
        }
        if (Driver->Open != nullptr) {
            const int32_t status = Driver->Open(Driver, 0, 0);
            if (status != 0) return status;
        }
        try {
            std::lock_guard<RegistryLock> lock(station->registry_lock);
            if (station->open_drivers.count(name) == 0) {
                const auto entry = station->open_drivers.emplace(name, Driver).first;
                try {
                    Place(Driver, station->node, Placed::Driver);
                } catch (...) {
                    station->open_drivers.erase(entry);
                    throw;
                }
                Driver->State = static_cast<uint8_t>(Driver->State | kDrvStateOpen);
                return 0;
            }
        } catch (...) {
            // Memory ran out on the way in: the driver's own open is undone
            // as when another one won the name.
            if (Driver->Close != nullptr) Driver->Close(Driver, 0);
            throw;
        }
        // Another driver of that name was opened meanwhile: undo this open.
        if (Driver->Close != nullptr) Driver->Close(Driver, 0);
        return KZ_ERR_EXISTS;
    });
}

int32_t drv_Close(DrvRecord *Driver, uint32_t A) {
    KEZO_ENTER_ON(KZ_OP_DRV_CLOSE, Driver);
    return Guarded([&]() -> int32_t {
        (void)A;
        if (Driver == nullptr) return KZ_ERR_PARAM;
        if ((Driver->State & kDrvStateOpen) == 0)
            return KZ_ERR_NOTOPEN;
        if (Driver->Close != nullptr) {
            // A driver that refuses to close stays open and registered.
            const int32_t status = Driver->Close(Driver, 0);
            if (status != 0) return status;
        }
        UnregisterDriver(Driver);
        return 0;
    });
}

int32_t drv_DefaultHandler(void *Object, uint32_t Code, uint32_t *Out, uintptr_t Argument) {
    KEZO_ENTER(KZ_OP_DRV_DEFAULT_HANDLER);
    (void)Argument;
    if (Out != nullptr) *Out = 0;
    if (Object == nullptr) return KZ_ERR_PARAM;
    if (Code != kDestroyCode) return KZ_ERR_NOTSUPPORTED;
    auto *driver = static_cast<DrvRecord *>(Object);
    if (__atomic_load_n(&driver->Header.RefCount, __ATOMIC_ACQUIRE) != 0) return KZ_ERR_INUSE;
    UnregisterDriver(driver);
    return DestroyUnreferenced(Object);
}

int32_t cls_DefaultHandler(void *Object, uint32_t Code, uint32_t *Out, uintptr_t Argument) {
    KEZO_ENTER(KZ_OP_CLS_DEFAULT_HANDLER);
    (void)Argument;
    if (Out != nullptr) *Out = 0;
    if (Object == nullptr) return KZ_ERR_PARAM;
    if (Code != kDestroyCode) return KZ_ERR_NOTSUPPORTED;
    auto *record = static_cast<ClassRecord *>(Object);
    if (__atomic_load_n(&record->Header.RefCount, __ATOMIC_ACQUIRE) != 0) return KZ_ERR_INUSE;
    if (NodeOf(record, Placed::Class) != 0) {
        bool found = false;
        UnregisterClass(record, &found);  // destroyed while registered: forget it, unclosed
    }
    return DestroyUnreferenced(Object);
}

uint32_t kzh_ClassCount(const char *Name) {
    if (Name == nullptr) return 0;
    KzStation *station = CurrentStation();
    std::lock_guard<RegistryLock> lock(station->registry_lock);
    return static_cast<uint32_t>(std::count_if(
        station->classes.begin(), station->classes.end(), [Name](const ClassEntry &entry) {
            return std::strncmp(entry.record->ClassName, Name, kFullNameSize) == 0;
        }));
}

int kzh_DriverOpen(const char *FullName) {
    if (FullName == nullptr) return 0;
    return IsDriverOpen(CurrentStation(), FullName) ? 1 : 0;
}

}  // extern "C"
