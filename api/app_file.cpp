// Starting and ending the emulator application on a station: connect this
// station to it through the network object, then have the framework load
// or unload the application file there. Both functions keep no state, so
// any thread may call them.
#include <cstring>

#include "api/framework_names.h"
#include "framework/release.h"

namespace {

// What tells vorn_AppStart and vorn_AppEnd apart.
struct AppFileAction {
    uint32_t Mode;     // FileLoad's mode
    const char *Name;  // names the function in its trace lines
};
constexpr AppFileAction kStart{0, "AppStart"};
constexpr AppFileAction kEnd{1, "AppEnd"};

constexpr uint32_t kFirstStation = 1;
constexpr uint32_t kLastStation = 255;
constexpr uint32_t kNoAnswer = 0;

using FileName = char[sizeof(AppFileSpec::FileName)];

// Checks every argument and copies the file name to use; VORN_ERR_PARAM for
// anything that must not reach the framework. A name is taken only when its
// zero byte lies inside the record: the application's record is never read
// beyond its end.
int32_t ChooseFileName(const AppFileSpec *file_spec, uint32_t station, FileName &name) {
    if (file_spec != nullptr && file_spec->Size != VORN_APP_FILE_SPEC_SIZE) return VORN_ERR_PARAM;
    if (station < kFirstStation || station > kLastStation) return VORN_ERR_PARAM;
    if (file_spec == nullptr || file_spec->FileName[0] == '\0') {
        std::memcpy(name, VORN_DEFAULT_APP_FILE, sizeof VORN_DEFAULT_APP_FILE);
        return 0;
    }
    const void *end = std::memchr(file_spec->FileName, '\0', sizeof file_spec->FileName);
    if (end == nullptr) return VORN_ERR_PARAM;
    std::memcpy(name, file_spec->FileName,
                static_cast<size_t>(static_cast<const char *>(end) - file_spec->FileName) + 1);
    return 0;
}

int32_t ConnectTo(uint32_t station) {
    uint8_t request[] = {KZ_NET_REQ_MACCONNECT, static_cast<uint8_t>(station)};
    uint32_t room = kNoAnswer;
    return ObjRequest(request, sizeof request, &room, KZ_OBJ_NETOBJ, vorn::api::kRequestTimeout);
}

int32_t RunAppFile(const AppFileAction &action, const AppFileSpec *file_spec, uint32_t station) {
    FileName name;
    int32_t status = ChooseFileName(file_spec, station, name);
    if (status != 0) return status;
    status = ConnectTo(station);
    if (status != 0) {
        TracePrint(vorn::trace::Progress(), "\n-     VORN.%s NETOBJ MacConnect error %d",
                   action.Name, status);
        return status;
    }
    // A failed load leaves the connection made.
    status = FileLoad(name, action.Mode, station, 0, 0, vorn::api::kClassName);
    if (status != 0) {
        TracePrint(vorn::trace::Progress(), "\n-     VORN.%s File Load error %d", action.Name,
                   status);
    }
    return status;
}

}  // namespace

extern "C" {

VORN_API int32_t vorn_AppStart(const AppFileSpec *Spec, uint32_t Station) {
    return RunAppFile(kStart, Spec, Station);
}

VORN_API int32_t vorn_AppEnd(const AppFileSpec *Spec, uint32_t Station) {
    return RunAppFile(kEnd, Spec, Station);
}

}  // extern "C"
