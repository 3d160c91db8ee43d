// Plug-in libraries: loaded with their own symbols (RTLD_LOCAL) and started
// with usercfg_Start(0) on the current station. Unloading only closes the
// library; the plug-in's own unload notification performs its stop.
#include <string>

#include "guard.h"
#include "kezo/harness.h"
#include "platform/shared_library.h"

namespace {

using kezo::platform::LibraryClose;
using kezo::platform::LibraryError;
using kezo::platform::LibraryOpen;
using kezo::platform::LibrarySymbol;

// Why the calling thread's latest load failed, in the loader's words.
thread_local std::string t_load_error;

}  // namespace

extern "C" {

int32_t kzh_PluginLoad(const char *Path, void **Plugin) {
    return kezo::Guarded([&]() -> int32_t {
        t_load_error.clear();
        if (Path == nullptr || Plugin == nullptr || *Path == '\0') {
            t_load_error = "no plug-in path given";
            return KZ_ERR_PARAM;
        }
        *Plugin = nullptr;
        void *library = LibraryOpen(Path);
        if (library == nullptr) {
            const std::string why = LibraryError();
            t_load_error = !why.empty() ? why : "cannot be loaded";
            return KZ_ERR_NOTFOUND;
        }
        using StartFn = int32_t (*)(uint32_t);
        auto start = reinterpret_cast<StartFn>(LibrarySymbol(library, "usercfg_Start"));
        if (start == nullptr) {
            t_load_error = std::string(Path) + ": not a plug-in (no usercfg_Start)";
            LibraryClose(library);
            return KZ_ERR_NOTFOUND;
        }
        const int32_t status = start(0);
        if (status != 0) {
            LibraryClose(library);
            return status;
        }
        *Plugin = library;
        return 0;
    });
}

const char *kzh_PluginError(void) { return t_load_error.c_str(); }

int32_t kzh_PluginUnload(void *Plugin) {
    if (Plugin == nullptr) return KZ_ERR_PARAM;
    return LibraryClose(Plugin) ? 0 : KZ_ERR_FAILED;
}

}  // extern "C"
