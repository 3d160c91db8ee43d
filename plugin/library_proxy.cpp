#include "plugin/library_proxy.h"

#include <atomic>

#include "framework/release.h"
#include "remote/proxy_class.h"

namespace vorn {
namespace {

// The one registration of the library's class; unregistration empties it.
std::atomic<ClassRecord *> g_proxy_class{nullptr};
// Names the drivers created without a name: "001", "002", ...
std::atomic<uint32_t> g_unnamed_drivers{0};

// The class's own lines carry level flag 0: never written.
uint32_t LibraryTraceFlag() { return trace::Never; }

const ProxyOwner kLibrary{&DestroyCode,     &LibraryTraceFlag,  &g_unnamed_drivers,
                          &ProxyDrvHandler, &ProxyClassHandler, &ProxyDrvNew};

}  // namespace

int32_t ProxyClassRegister() {
    if (g_proxy_class.load() != nullptr) return KZ_ERR_EXISTS;
    ClassRecord *record = nullptr;
    if (const int32_t status = ProxyClassCreate(kLibrary, &record)) return status;
    g_proxy_class.store(record);
    return 0;
}

// A class the framework still knows keeps its record: its status is
// returned and a later stop tries again.
int32_t ProxyClassUnregister() {
    ClassRecord *record = g_proxy_class.load();
    if (const int32_t status = ProxyClassRemove(record)) return status;
    g_proxy_class.store(nullptr);
    return 0;
}

int32_t ProxyDrvNew(ClassRecord *Class, DrvRecord **Out, uint32_t /*Reserved*/, uint32_t Address,
                    const char *Name, uint32_t /*Reserved2*/) {
    return ProxyDriverNew(kLibrary, Class, Out, Address, Name);
}

int32_t ProxyDrvHandler(void *Object, uint32_t Code, uint32_t *Result, uintptr_t Argument) {
    return ProxyDriverMessage(kLibrary, Object, Code, Result, Argument);
}

int32_t ProxyClassHandler(void *Object, uint32_t Code, uint32_t *Result, uintptr_t Argument) {
    return ProxyClassMessage(kLibrary, Object, Code, Result, Argument);
}

int32_t DrvEnd(DrvRecord *Driver) { return ProxyDriverEnd(kLibrary, Driver); }

void ProxyForgetNumbers() { g_unnamed_drivers.store(0, std::memory_order_relaxed); }

}  // namespace vorn
