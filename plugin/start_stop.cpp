// Plug-in start and stop: the framework's usercfg_Start and usercfg_End, and
// the load and unload notifications that bracket them.
//
// The system delivers the notifications (plugin/platform/<system>/: the
// library's constructor and destructor on ELF systems, DllMain on Windows);
// the start refers to that file, so that every binary that contains the start
// also initialises the lock at load: the shared library, and programs and
// tests that link the library's archive.
#include "framework/names.h"
#include "framework/release.h"
#include "local/local_class.h"
#include "local/local_driver.h"
#include "local/running_deliveries.h"
#include "plugin/plugin.h"
#include "plugin/library_proxy.h"

namespace vorn {

namespace {

constexpr char kTag[] = "USERDLL";
using vorn::kWaitMs;

// Serialises starts and stops, and with them the snapshot and every class
// registration. Initialised at load, deleted at unload.
KzMutex g_start_lock;
// Starts not yet matched by a stop; changes only under the lock, except in
// the forced stop at unload.
uint32_t g_start_count = 0;

int32_t StartSequence() {
    SysConfigSnapshot();
    int32_t status = LocalClassRegister();
    if (status != 0) return status;
    status = ProxyClassRegister();
    // A failed start leaves nothing registered: nothing would remove the
    // local class and its error base before the library is unloaded.
    if (status != 0) LocalClassUnregister();
    return status;
}

// A class that stays registered keeps the plug-in started as a whole: the
// local class is not touched while the proxy class is still known. A
// delivery running on another thread is waited for, within the usual
// time-out; one that outlasts it makes the stop fail with SYS_ERR_INUSE and
// changes nothing, so that the application can stop again later.
int32_t StopSequence() {
    if (!local::AwaitOtherDeliveries(kWaitMs)) return kInUse;
    if (const int32_t status = ProxyClassUnregister()) return status;
    return LocalClassUnregister();
}

// Every word that is 0 at load and that no stop returns to: the copies of
// the system constants, the numbers of the unnamed local and proxy drivers,
// and the trace mask. A process that has just loaded the library holds them
// as 0 already; one that sends the unload and load notifications again
// starts as if it had just loaded it.
void ForgetProcessWords() {
    SysConfigForget();
    local::LocalDrvForgetNumbers();
    ProxyForgetNumbers();
    __atomic_store_n(&TraceMask, 0u, __ATOMIC_RELAXED);
}

// The error lines print the status as the unsigned 32-bit word it is.
unsigned long AsWord(int32_t status) { return static_cast<uint32_t>(status); }

}  // namespace

int32_t LibraryNotify(LibraryReason reason) {
    switch (reason) {
    case LibraryReason::ProcessAttach:
        MutexInit(&g_start_lock, 0);
        ForgetProcessWords();
        break;
    case LibraryReason::ProcessDetach:
        // The code is about to be unmapped: a callback still running on
        // another thread must have returned into it first, however long it
        // takes.
        local::AwaitOtherDeliveriesUnbounded();
        // One complete stop however many starts are outstanding.
        if (g_start_count != 0) {
            g_start_count = 1;
            usercfg_End(0);
        }
        MutexDelete(&g_start_lock);
        break;
    case LibraryReason::ThreadAttach:
    case LibraryReason::ThreadDetach:
        break;
    }
    return 0;
}

// Defined beside the system's load and unload notifications
// (plugin/platform/<system>/); the start refers to it so that they are
// linked wherever the start is.
extern const int kLoadNotificationsLinked;

}  // namespace vorn

extern "C" {

VORN_API int32_t usercfg_Start(uint32_t /*Argument*/) {
    using namespace vorn;
    // A read the compiler keeps, so that the reference reaches the linker.
    static_cast<void>(*static_cast<const volatile int *>(&kLoadNotificationsLinked));
    const int32_t taken = MutexTake(&g_start_lock, 0, kWaitMs);
    if (taken != 0) return taken;
    if (g_start_count++ != 0) {
        TracePrint(trace::Always, "-%s.Start : Already started\n", kTag);
        MutexGive(&g_start_lock);
        return 0;
    }
    const int32_t status = StartSequence();
    if (status != 0) {
        TracePrint(trace::Always, "-%s.Start : Error %lu\n", kTag, AsWord(status));
        g_start_count = 0;
    }
    MutexGive(&g_start_lock);
    return status;
}

VORN_API int32_t usercfg_End(uint32_t /*Argument*/) {
    using namespace vorn;
    const int32_t taken = MutexTake(&g_start_lock, 0, kWaitMs);
    if (taken != 0) return taken;
    if (g_start_count == 0 || --g_start_count != 0) {
        MutexGive(&g_start_lock);
        return 0;
    }
    const int32_t status = StopSequence();
    if (status != 0) {
        g_start_count = 1;
        TracePrint(trace::Always, "-%s.End : Error %lu\n", kTag, AsWord(status));
    }
    MutexGive(&g_start_lock);
    return status;
}

}  // extern "C"
