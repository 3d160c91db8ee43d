// Start and end of the emulator application, and its entry points: the
// built-in registration, and kzapp_Start / kzapp_End for a host that loads
// the application file from a folder.
#include "application.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "capture/capture.h"
#include "emulator_class.h"
#include "event_proxy.h"
#include "guard.h"
#include "kezo/harness.h"
#include "status.h"

namespace vornapf {
namespace {

std::mutex g_lifecycle;  // one start or end at a time
// Read by every method call on every worker at once: a mutex here put
// workers to sleep behind each other.
std::atomic<std::shared_ptr<Emulator>> g_current;

void Publish(std::shared_ptr<Emulator> emulator) { g_current.store(std::move(emulator)); }

int32_t StartEntry(void *, KzStation *station) { return ApplicationStart(station); }
int32_t EndEntry(void *, KzStation *station) { return ApplicationEnd(station); }

}  // namespace

std::shared_ptr<Emulator> CurrentEmulator() { return g_current.load(); }

namespace {

// Takes a started (or half-started) emulator off the station: from here on,
// method calls find no emulator; calls in flight keep theirs alive until
// they return. Each step stands being run on a part that never started.
void Withdraw(Emulator &emulator) {
    Publish(nullptr);
    emulator.card->Remove();
    emulator.events.Stop();  // releases the event path's proxy driver
    EmulatorClassUnregister(emulator.driver_class);
    emulator.driver_class = nullptr;
    EventProxyClassUnregister();
}

int32_t Start(KzStation *station) {
    std::lock_guard lifecycle(g_lifecycle);
    if (CurrentEmulator() != nullptr) return VORNAPF_ERR_RUNNING;
    if (station == nullptr) station = kzh_CurrentStation();

    // The emulator's classes need the framework's destroy code; the proxy
    // class is how it reaches the application's event path.
    ReadFrameworkWords();
    auto emulator = std::make_shared<Emulator>(station, kzh_StationNode(station));
    Publish(emulator);
    bool base_held = false;
    try {
        int32_t status = EventProxyClassRegister();
        if (status == 0) {
            status = EmulatorClassRegister(&emulator->driver_class);
            if (status != 0) EventProxyClassUnregister();
        }
        if (status != 0) {
            Publish(nullptr);
            return status;
        }
        ErrorBaseAcquire();
        base_held = true;
        // A host that cannot call vornapf_CaptureStart (the emulator runs in
        // another process) asks for a capture through the environment.
        if (const char *path = std::getenv("VORNAPF_CAPTURE"); path != nullptr && *path != '\0') {
            capture::Start(path);
        }
        emulator->events.Start(station);
        emulator->card->Start(station);
    } catch (...) {
        // A thread that could not start: the station keeps nothing of this
        // start, so that the next one begins afresh.
        Withdraw(*emulator);
        if (base_held) ErrorBaseRelease();
        throw;
    }
    return 0;
}

int32_t End(KzStation *station) {
    std::lock_guard lifecycle(g_lifecycle);
    std::shared_ptr<Emulator> emulator = CurrentEmulator();
    if (station == nullptr) station = kzh_CurrentStation();
    if (emulator == nullptr || emulator->station != station) return VORNAPF_ERR_NOT_RUNNING;
    Withdraw(*emulator);
    ErrorBaseRelease();
    return 0;
}

}  // namespace

int32_t ApplicationStart(KzStation *station) noexcept {
    return kezo::Guarded([&] { return Start(station); });
}

int32_t ApplicationEnd(KzStation *station) noexcept {
    return kezo::Guarded([&] { return End(station); });
}

}  // namespace vornapf

// The entry points run C++ that can throw (a mutex, the framework's error
// base table); each turns what is thrown into a framework status.
extern "C" {

VORNAPF_API int32_t vornapf_Register(void) {
    return kezo::Guarded([]() -> int32_t {
        static const KzAppEntry kEntry = {vornapf::StartEntry, vornapf::EndEntry, nullptr};
        const int32_t status = kzh_AppRegister(VORNAPF_FILE_NAME, &kEntry);
        if (status == 0) vornapf::ErrorBaseAcquire();
        return status;
    });
}

VORNAPF_API int32_t vornapf_Unregister(void) {
    return kezo::Guarded([]() -> int32_t {
        const int32_t status = kzh_AppUnregister(VORNAPF_FILE_NAME);
        if (status == 0) vornapf::ErrorBaseRelease();
        return status;
    });
}

// ApplicationStart and ApplicationEnd guard themselves (noexcept).
VORNAPF_API int32_t kzapp_Start(struct KzStation *Station) {
    return vornapf::ApplicationStart(Station);
}

VORNAPF_API int32_t kzapp_End(struct KzStation *Station) { return vornapf::ApplicationEnd(Station); }

}  // extern "C"
