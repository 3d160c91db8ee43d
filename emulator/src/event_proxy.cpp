/*
 * Ties the library's proxy code to state that belongs to the emulator. The three callbacks only
 * add kEmulator to their arguments and forward them, and kEmulator leads the library back to those
 * callbacks and to the atomics here. ReadFrameworkWords has to run before a class is registered:
 * until it succeeds, DestroyCode gives 0, which IsDestroyMessage matches to no message.
 */
#include "event_proxy.h"

#include <atomic>
#include <cstring>

#include "remote/proxy_class.h"
#include "trace.h"

namespace vornapf {
namespace {

std::atomic<uint32_t> g_destroy_code{0};
std::atomic<uint32_t> g_unnamed_drivers{0};
std::atomic<ClassRecord *> g_proxy_class{nullptr};

// The proxy's lines (its drivers' creation and end) belong to the methods:
// the event path is set and cleared by SysCfg.
uint32_t ProxyTraceFlag() { return TraceFlag(kTraceMethods); }

// Declared ahead because kEmulator stores these addresses while their bodies pass kEmulator on.
int32_t DrvNew(ClassRecord *driver_class, DrvRecord **out, uint32_t, uint32_t address,
               const char *name, uint32_t);
int32_t DriverHandler(void *object, uint32_t code, uint32_t *result, uintptr_t argument);
int32_t ClassHandler(void *object, uint32_t code, uint32_t *result, uintptr_t argument);

const vorn::ProxyOwner kEmulator{&DestroyCode,   &ProxyTraceFlag, &g_unnamed_drivers,
                                 &DriverHandler, &ClassHandler,   &DrvNew};

int32_t DrvNew(ClassRecord *driver_class, DrvRecord **out, uint32_t, uint32_t address,
               const char *name, uint32_t) {
    return vorn::ProxyDriverNew(kEmulator, driver_class, out, address, name);
}
int32_t DriverHandler(void *object, uint32_t code, uint32_t *result, uintptr_t argument) {
    return vorn::ProxyDriverMessage(kEmulator, object, code, result, argument);
}
int32_t ClassHandler(void *object, uint32_t code, uint32_t *result, uintptr_t argument) {
    return vorn::ProxyClassMessage(kEmulator, object, code, result, argument);
}

}  // namespace

void ReadFrameworkWords() {
    SysConfigRecord record;
    std::memset(&record, 0, sizeof record);
    record.RecordSize = SYS_CONFIG_RECORD_SIZE;
    // A failing call leaves ConfigLevel 0, which keeps the code read before.
    sys_ConfigGet(&record);
    if (record.ConfigLevel == 0) return;
    uint32_t code = 0;
    // Copied bytewise, so the offset needs no alignment and no matching field type.
    std::memcpy(&code, reinterpret_cast<const unsigned char *>(&record) + SYS_CONFIG_DESTROY_OFFSET,
                sizeof code);
    // Relaxed is enough: the code is a single word and publishes no other data.
    g_destroy_code.store(code, std::memory_order_relaxed);
}

uint32_t DestroyCode() { return g_destroy_code.load(std::memory_order_relaxed); }

int32_t EventProxyClassRegister() {
    ClassRecord *record = nullptr;
    // On failure g_proxy_class keeps its earlier value.
    if (const int32_t status = vorn::ProxyClassCreate(kEmulator, &record)) return status;
    g_proxy_class.store(record);
    return 0;
}

// The exchange takes the pointer and clears it in one step, so a repeated call cannot hand over
// the same record twice.
void EventProxyClassUnregister() { vorn::ProxyClassRemove(g_proxy_class.exchange(nullptr)); }

}  // namespace vornapf
