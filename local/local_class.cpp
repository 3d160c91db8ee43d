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
    const int32_t status = drv_Close(driver, 0);
    // A driver that would not close stays where it is, open or not.
    if (status == 0) {
        cls->Driver = nullptr;
        Release(driver);
    }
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

int32_t LocalClassUnregister() {
    ErrBaseRemove(local::ErrBaseProvider.Name, 0);
    if (g_class != nullptr) {
        cls_Unregister(&g_class->Base, 0);
        Release(g_class);
        g_class = nullptr;
    }
    return 0;
}

}  // namespace vorn
