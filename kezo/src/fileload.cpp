// FileLoad: starting (mode 0) and ending (mode 1) application files on a
// station. The caller's station sends an application frame to the target,
// whose worker runs the start or end (as StartApp or EndApp). A file is looked for in the application folder first (profile key
// "Station:AppFolder" of "KEZO.INI", by default "apps" in the current
// folder): it must be a shared object exporting kzapp_Start and kzapp_End.
// Otherwise the built-in registry (kzh_AppRegister) is asked.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "app_files.h"
#include "entry.h"
#include "exchange.h"
#include "guard.h"
#include "kezo/harness.h"
#include "plain_name.h"
#include "platform/shared_library.h"
#include "profile.h"
#include "router.h"
#include "station.h"

namespace kezo {
namespace {

constexpr char kDefaultAppFolder[] = "apps";
using FileStart = int32_t (*)(KzStation *);
using FileEnd = int32_t (*)(KzStation *);

// One mutex guards both the built-in entries and the observer. It is separate from a station's
// app_mutex, and no function here holds the two at once.
struct Registry {
    std::mutex mutex;
    std::map<std::string, KzAppEntry> built_in;
    KzFileLoadObserver observer = nullptr;
    void *observer_context = nullptr;
};

Registry &Apps() {
    static Registry *registry = new Registry;
    return *registry;
}

std::string AppFolder() {
    int32_t status = 0;
    if (auto folder = ProfileLookup("KEZO.INI", "Station:AppFolder", &status)) return *folder;
    return kDefaultAppFolder;
}

// True for whatever stat can reach, loadable or not. StartApp then stays with the file and does
// not fall back to a built-in application of the same name.
bool FileExists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Loads an application file; fills app with its library and End.
int32_t LoadFile(const std::string &path, RunningApp *app, FileStart *start) {
    void *library = platform::LibraryOpen(path.c_str());
    if (library == nullptr) return KZ_ERR_FAILED;
    auto *start_fn = reinterpret_cast<FileStart>(platform::LibrarySymbol(library, "kzapp_Start"));
    auto *end_fn = reinterpret_cast<FileEnd>(platform::LibrarySymbol(library, "kzapp_End"));
    // Both exports are required before anything starts, so that a running application can always
    // be ended. On failure app and start stay untouched and the library is closed again.
    if (start_fn == nullptr || end_fn == nullptr) {
        platform::LibraryClose(library);
        return KZ_ERR_FAILED;
    }
    app->library = library;
    app->file_end = end_fn;
    *start = start_fn;
    return 0;
}

}  // namespace

// Runs in three steps: reserve the name under app_mutex, start the application with the mutex
// released, then lock again to store the result or drop the reservation. While the start runs, a
// second StartApp of the name gets KZ_ERR_EXISTS and EndApp gets KZ_ERR_NOTRUNNING.
int32_t StartApp(KzStation *station, const std::string &name) {
    {
        std::lock_guard<std::mutex> lock(station->app_mutex);
        if (station->apps.count(name) != 0) return KZ_ERR_EXISTS;
        station->apps[name].starting = true;  // holds the name against a second start
    }
    RunningApp app;
    int32_t status = 0;
    const std::string path = AppFolder() + "/" + name;
    if (FileExists(path)) {
        FileStart start = nullptr;
        status = LoadFile(path, &app, &start);
        if (status == 0) {
            status = WithStationEntered(station, [&] { return start(station); });
            // The library stays open after a successful start, since End is called from it later;
            // a refused start has no End to wait for.
            if (status != 0) platform::LibraryClose(app.library);
        }
    } else {
        Registry &registry = Apps();
        {
            // The entry is copied out so that Start runs without the registry lock and may itself
            // register applications. Unregistering the name later does not affect the copy.
            std::lock_guard<std::mutex> lock(registry.mutex);
            auto it = registry.built_in.find(name);
            if (it == registry.built_in.end())
                status = KZ_ERR_NOTFOUND;
            else
                app.entry = it->second;
        }
        // An entry without a Start counts as started, with status 0.
        if (status == 0 && app.entry.Start != nullptr)
            status = WithStationEntered(station,
                                        [&] { return app.entry.Start(app.entry.Context, station); });
    }
    std::lock_guard<std::mutex> lock(station->app_mutex);
    if (status != 0)
        station->apps.erase(name);
    else
        station->apps[name] = app;
    return status;
}

// Takes the record out of the map before calling End, so of two concurrent calls just one runs End
// and the other gets KZ_ERR_NOTRUNNING. End itself runs without app_mutex held.
int32_t EndApp(KzStation *station, const std::string &name) {
    RunningApp app;
    {
        std::lock_guard<std::mutex> lock(station->app_mutex);
        auto it = station->apps.find(name);
        if (it == station->apps.end() || it->second.starting) return KZ_ERR_NOTRUNNING;
        app = it->second;
        station->apps.erase(it);
    }
    // The application counts as ended whatever End answers; its status is
    // passed on.
    int32_t status = 0;
    // A non-null library marks an application loaded from a file; a built-in one has its entry
    // instead. The library may be closed only after End has returned, because End's code lies in
    // it.
    if (app.library != nullptr) {
        status = WithStationEntered(station, [&] { return app.file_end(station); });
        platform::LibraryClose(app.library);
    } else if (app.entry.End != nullptr) {
        status = WithStationEntered(station,
                                    [&] { return app.entry.End(app.entry.Context, station); });
    }
    return status;
}

namespace {

// The observer runs with the registry locked, so it must not call FileLoad, kzh_AppRegister,
// kzh_AppUnregister or kzh_ObserveFileLoad. It sees the arguments before they are checked, so name
// may be null.
void Observe(const char *name, uint32_t mode, uint32_t station, uint32_t a, uint32_t b,
             const char *class_name) {
    Registry &registry = Apps();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.observer != nullptr)
        registry.observer(registry.observer_context, name, mode, station, a, b, class_name);
}

}  // namespace

// Collects the names first, because EndApp takes app_mutex itself and erases from the map being
// walked. Applications still starting are left out, and the status of each end is ignored.
void EndAllApps(KzStation *station) {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(station->app_mutex);
        for (const auto &[name, app] : station->apps)
            if (!app.starting) names.push_back(name);
    }
    for (const auto &name : names) EndApp(station, name);
}

}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t FileLoad(const char *FileName, uint32_t Mode, uint32_t Station, uint32_t A, uint32_t B,
                 const char *ClassName) {
    const int32_t injected = EnterOperation(KZ_OP_FILE_LOAD, __builtin_return_address(0), nullptr);
    Observe(FileName, Mode, Station, A, B, ClassName);
    if (injected != 0) return injected;
    return Guarded([&]() -> int32_t {
        if (!IsPlainName(FileName)) return KZ_ERR_BADNAME;
        if (Mode > 1) return KZ_ERR_PARAM;
        if (Station > 255) return KZ_ERR_NOSTATION;
        if (!kzh_IsConnected(Station)) {
            // A node that no station has is refused as such, connected or not.
            const bool known =
                Network().Connect(CurrentStation()->node, Station) != KZ_ERR_NOSTATION;
            return known ? KZ_ERR_NOTOPEN : KZ_ERR_NOSTATION;
        }
        Outgoing outgoing{Mode == 0 ? FrameKind::AppStart : FrameKind::AppEnd, Station};
        const auto length = static_cast<uint32_t>(std::strlen(FileName));
        if (!outgoing.bytes.Reserve(length)) return KZ_ERR_NOMEMORY;
        std::memcpy(outgoing.bytes.data.get(), FileName, length);
        outgoing.bytes.length = length;
        return Exchange(CurrentStation(), std::move(outgoing)).status;
    });
}

int32_t kzh_AppRegister(const char *FileName, const KzAppEntry *Entry) {
    return Guarded([&]() -> int32_t {
        if (!IsPlainName(FileName)) return KZ_ERR_BADNAME;
        if (Entry == nullptr) return KZ_ERR_PARAM;
        Registry &registry = Apps();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The entry is copied, but what its Context points to must outlive its use. A name already
        // registered keeps its old entry.
        if (!registry.built_in.emplace(FileName, *Entry).second) return KZ_ERR_EXISTS;
        return 0;
    });
}

int32_t kzh_AppUnregister(const char *FileName) {
    return Guarded([&]() -> int32_t {
        if (FileName == nullptr) return KZ_ERR_PARAM;
        Registry &registry = Apps();
        std::lock_guard<std::mutex> lock(registry.mutex);
        return registry.built_in.erase(FileName) != 0 ? 0 : KZ_ERR_NOTFOUND;
    });
}

int kzh_AppRunning(KzStation *Station, const char *FileName) {
    if (Station == nullptr || FileName == nullptr) return 0;
    std::lock_guard<std::mutex> lock(Station->app_mutex);
    auto it = Station->apps.find(FileName);
    // An application counts as running only once its start has succeeded; a name merely reserved
    // by StartApp gives 0.
    return it != Station->apps.end() && !it->second.starting ? 1 : 0;
}

// Replaces the one observer; null switches observing off. Since Observe calls under the same lock,
// the previous observer is no longer running once this returns.
void kzh_ObserveFileLoad(KzFileLoadObserver Observer, void *Context) {
    GuardedVoid([&] {
        Registry &registry = Apps();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.observer = Observer;
        registry.observer_context = Observer != nullptr ? Context : nullptr;
    });
}

}  // extern "C"
