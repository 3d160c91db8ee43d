// The local class "VORN": registration, and the class callbacks that create
// and remove its standing driver VORN:X.
#include "local/local_class.h"

#include <cstdio>

#include "framework/release.h"
#include "local/error_base.h"
#include "local/local_driver.h"
#include "local/local_names.h"

namespace vorn {

namespace {

// Empty until registration has created the record, emptied by unregistration;
// both run under the plug-in's start lock.
LocalClassRecord *g_class = nullptr;
// Set while a stop has failed to remove the class: the framework may then
// have forgotten the class already, with VORN:X still open.
bool g_unregister_failed = false;
// Handed on to every local driver as its TransportName.
const char EmptyText[] = "";

void FillClass(LocalClassRecord *cls) {
    ClassRecord &base = cls->Base;
    base.ClassFlags = local::kClassFlags;
    std::snprintf(base.ClassName, sizeof base.ClassName, "%s", local::kClassName);
    std::snprintf(base.Version, sizeof base.Version, "%s", local::kVersion);
    base.TransportName = EmptyText;
    base.FrameworkWord = 0;
    base.Open = local::LocalClassOpen;
    base.Close = local::LocalClassClose;
    base.DrvNew = local::LocalDrvNew;
    cls->Driver = nullptr;
}

}  // namespace

namespace local {

int32_t LocalClassOpen(void *Class, uint32_t /*A*/, uint32_t /*B*/) {
    auto *cls = static_cast<LocalClassRecord *>(Class);
    TracePrint(trace::Always, "\n****** %s.ClassOpen ******\n", kTraceTag);
    TracePrint(trace::Detail(), "-     %s.ClassOpen: Start, Version %s\n", kClassName,
               kVersionText);
    DrvRecord *driver = nullptr;
    uint32_t opened = 0;
    int32_t status = LocalDrvNew(&cls->Base, &driver, 0, 0, kStandingDriver, 1);
    if (status == 0) {
        status = drv_Open(driver, 0, 0);
        if (status == 0) {
            cls->Driver = driver;  // keeps the creation reference
            opened = 1;
        } else {
            Release(driver);
        }
    }
    TracePrint(trace::Detail(), "-     %s.ClassOpen: End, %u driver(s), Err=%d\n", kClassName,
               opened, status);
    return status;
}

int32_t LocalClassClose(void *Class, uint32_t /*A*/) {
    auto *cls = static_cast<LocalClassRecord *>(Class);
    TracePrint(trace::Always, "\n****** %s.ClassClose ******\n", kTraceTag);
    TracePrint(trace::Detail(), "-     %s.ClassClose: Start\n", kClassName);
    DrvRecord *driver = cls->Driver;
    // A driver that an earlier attempt closed but the framework would not
    // destroy is only released again; any other is closed first.
    const bool closed = driver != nullptr &&
                        (__atomic_load_n(&driver->State, __ATOMIC_ACQUIRE) & kDrvStateOpen) == 0;
    int32_t status = closed ? 0 : drv_Close(driver, 0);
    // A driver that would not close, or whose destroy was refused, stays
    // where it is, and the failure is reported.
    if (status == 0 && driver != nullptr) status = Release(driver);
    if (status == 0) cls->Driver = nullptr;
    TracePrint(trace::Detail(), "-     %s.ClassClose: End, Err=%u\n", kClassName,
               static_cast<uint32_t>(status));
    return status;
}

LocalClassRecord *LocalClass() { return g_class; }

}  // namespace local

int32_t LocalClassRegister() {
    TracePrint(trace::Always, "\n****** %s.vorn_Start ******\n", local::kTraceTag);
    void *object = nullptr;
    int32_t status = obj_Create(&object, sizeof(LocalClassRecord), cls_DefaultHandler,
                                kObjCreateOption);
    if (status != 0) return status;
    auto *cls = static_cast<LocalClassRecord *>(object);
    FillClass(cls);
    status = cls_Register(&cls->Base, 0, 0);
    if (status != 0) {
        Release(cls);  // a refused record has no other owner
        return status;
    }
    g_class = cls;
    ErrBaseAdd(&local::ErrBaseProvider, VORN_ERR_BASE);
    return 0;
}

// Nothing is freed that a live driver still points at: while the class
// could not be unregistered, or VORN:X could not be closed, the record stays,
// the failure is returned so that the plug-in stays started, and the next
// stop tries again. The error base goes with the class, not before it.
int32_t LocalClassUnregister() {
    if (g_class != nullptr) {
        int32_t status = cls_Unregister(&g_class->Base, 0);
        // The framework forgets a class whose Close failed: on the next
        // attempt "not found" means the class is gone and only its driver
        // remains to be closed.
        if (status == KZ_ERR_NOTFOUND && g_unregister_failed) status = 0;
        if (status == 0 && g_class->Driver != nullptr) status = local::LocalClassClose(g_class, 0);
        if (status != 0) {
            g_unregister_failed = true;
            return status;
        }
        g_unregister_failed = false;
        Release(g_class);
        g_class = nullptr;
    }
    ErrBaseRemove(local::ErrBaseProvider.Name, 0);
    return 0;
}

}  // namespace vorn
