// The emulator link: at most one per process. It joins the emulator's driver
// VORN:Y on the emulator's station, reached through a proxy driver that is
// also the application's handle, with this library's local driver VORN:X,
// which receives the emulator's events and hands them to the application's
// callback.
//
// The link has no lock: the application opens and closes it from one thread
// at a time and makes no method call with the handle while vorn_Del runs.
#include <cstdio>
#include <cstring>

#include "api/framework_names.h"
#include "framework/release.h"
#include "local/callback.h"

namespace {

using vorn::api::kClassName;

constexpr char kClientName[] = "X";
constexpr char kServerName[] = "Y";
constexpr uint32_t kPathSize = 256;
// Every configuration call offers this much reply room; only its status is
// looked at.
constexpr uint32_t kReplyBufferSize = 2048;
constexpr uint32_t kNodeRequestLength = 1;  // the request byte
constexpr uint32_t kNodeAnswerRoom = 1;     // the node number, one byte

// The one record of an open link; a null pointer means no link. Zero-filled
// when it is created; a vorn_New on an open link works on it as it is.
struct LinkState {
    uint32_t OwnNode;   // this station's node, 0..255
    DrvRecord *Server;  // the emulator's driver (a proxy), one reference held
    DrvRecord *Client;  // VORN:X, one reference held
    char ServerPath[kPathSize];
    char ClientPath[kPathSize];
};

LinkState *g_link = nullptr;

// What the application asked vorn_New for.
struct OpenRequest {
    VornCallBack CallBackFct;
    void *CallBackParam;
    uint32_t Station;
};

constexpr uint8_t kRemoveCallBackForm[] = {vorn::kCfgKindCallBack};
constexpr uint8_t kClearEventPathForm[] = {vorn::kCfgKindEventPath};

int32_t Configure(DrvRecord *driver, const uint8_t *form, uint32_t length, uint32_t room) {
    uint8_t reply[kReplyBufferSize];
    uint32_t reply_length = room;
    return vorn_SysCfg(driver, length, form, &reply_length, reply);
}

// Takes over a newly found reference. On an open link the field still holds
// the earlier link's reference: it is dropped here, the moment it is
// replaced, so that nothing leaks and the unwinding of a later failure
// releases only what the record holds now, each reference once. The earlier
// handle may then be gone; the application must not call methods on it any
// more, only give it to vorn_Del, which merely compares it.
void TakeOver(DrvRecord *&held, DrvRecord *found) {
    if (held != nullptr) vorn::Release(held);
    held = found;
}

int32_t AskOwnNode(LinkState &link, const OpenRequest &) {
    // The answer is written over the request byte.
    uint8_t buffer[kNodeAnswerRoom] = {KZ_SYS_REQ_NODE};
    uint32_t length = kNodeAnswerRoom;
    const int32_t status =
        ObjRequest(buffer, kNodeRequestLength, &length, KZ_OBJ_SYSTEM, vorn::api::kRequestTimeout);
    if (status != 0) {
        TracePrint(vorn::trace::Errors(), "\n%s.vorn_New - SYS Obj Node error %d\n", kClassName,
                   status);
        return status;
    }
    if (length != kNodeAnswerRoom) {
        TracePrint(vorn::trace::Detail(), "\n%s.vorn_New - SYS Obj Node Wrong Response Length\n",
                   kClassName);
        return ST_TOO_SMALL;
    }
    link.OwnNode = buffer[0];
    return 0;
}

int32_t FindInto(const char *path, DrvRecord *&held) {
    DrvRecord *found = nullptr;
    const int32_t status = drv_Find(path, 0, &found, 0);
    if (status == 0) TakeOver(held, found);
    return status;
}

int32_t FindClient(LinkState &link, const OpenRequest &) {
    std::snprintf(link.ClientPath, kPathSize, "%s:%s", kClassName, kClientName);
    TracePrint(vorn::trace::Progress(), "\n%s.vorn_New - drv_Find(%s) client\n", kClassName,
               link.ClientPath);
    const int32_t status = FindInto(link.ClientPath, link.Client);
    if (status != 0) {
        TracePrint(vorn::trace::Errors(), "\n%s.vorn_New - drv_Find(%s) error %d", kClassName,
                   link.ClientPath, status);
    }
    return status;
}

int32_t FindServer(LinkState &link, const OpenRequest &request) {
    std::snprintf(link.ServerPath, kPathSize, ":Network:Station%02X:%s:%s", request.Station,
                  kClassName, kServerName);
    TracePrint(vorn::trace::Progress(), "\n%s.vorn_New - drv_Find(%s) serveur", kClassName,
               link.ServerPath);
    const int32_t status = FindInto(link.ServerPath, link.Server);
    if (status != 0) {
        TracePrint(vorn::trace::Errors(), "\n%s.vorn_New - drv_Find(%s) error %d\n", kClassName,
                   link.ServerPath, status);
    }
    return status;
}

int32_t InstallCallBack(LinkState &link, const OpenRequest &request) {
    uint8_t form[vorn::kInstallFormSize];
    vorn::BuildInstallForm(form, request.CallBackFct, request.CallBackParam);
    TracePrint(vorn::trace::Progress(), "\n%s.vorn_New - vorn_SysCfg(CallBackFct, CallBackParam)",
               kClassName);
    const int32_t status = Configure(link.Client, form, sizeof form, 0);
    if (status != 0) {
        TracePrint(vorn::trace::Errors(), "\n%s.vorn_New - vorn_SysCfg error %d", kClassName,
                   status);
    }
    return status;
}

int32_t SetEventPath(LinkState &link, const OpenRequest &) {
    // Kind byte, the path of VORN:X as the emulator's station reaches it,
    // and the path's zero byte.
    uint8_t form[1 + kPathSize];
    form[0] = vorn::kCfgKindEventPath;
    char *path = reinterpret_cast<char *>(form + 1);
    const int written = std::snprintf(path, kPathSize, ":Network:Station%02X:%s:%s", link.OwnNode,
                                      kClassName, kClientName);
    const auto length = static_cast<uint32_t>(written) + 2;
    TracePrint(vorn::trace::Progress(), "\n%s.vorn_New - vorn_SysCfg(%d, %s)", kClassName,
               static_cast<int>(length), path);
    const int32_t status = Configure(link.Server, form, length, 0);
    if (status == 0) {
        TracePrint(vorn::trace::Errors(), "\n%s.vorn_New - vorn_SysCfg2 succeed.\n", kClassName);
        return 0;
    }
    TracePrint(vorn::trace::Errors(), "\n%s.vorn_New - vorn_SysCfg2 error %d\n", kClassName, status);
    // The callback went in one step earlier; the emulator will send no
    // events, so it comes out again. Only the emulator's refusal counts.
    Configure(link.Client, kRemoveCallBackForm, sizeof kRemoveCallBackForm, 0);
    return status;
}

using OpenStep = int32_t (*)(LinkState &, const OpenRequest &);
constexpr OpenStep kOpenSteps[] = {AskOwnNode, FindClient, FindServer, InstallCallBack,
                                   SetEventPath};

// Releases what the record holds, frees it and leaves no link. Both the
// unwinding of a failed vorn_New and vorn_Del end here.
void CloseLink() {
    vorn::ReleaseAndClear(g_link->Server);
    vorn::ReleaseAndClear(g_link->Client);
    MemFree(g_link, 0);
    g_link = nullptr;
}

// A failing vorn_New on an open link ends that link too. Left alone, its
// callback would stay installed on VORN:X and go on receiving events after
// vorn_New had reported failure, with no link left for vorn_Del to close: so
// the callback comes out, and the earlier emulator, when the record still
// holds it, is told to stop sending. Only the failing step's status counts.
// A failing SetEventPath has taken the callback out itself: it goes once.
void LeaveEarlierLink(DrvRecord *earlier_server, bool callback_removed) {
    if (g_link->Server == earlier_server) {
        Configure(earlier_server, kClearEventPathForm, sizeof kClearEventPathForm, kReplyBufferSize);
    }
    if (g_link->Client != nullptr && !callback_removed) {
        Configure(g_link->Client, kRemoveCallBackForm, sizeof kRemoveCallBackForm, 0);
    }
}

int32_t CreateLinkState() {
    void *memory = nullptr;
    const int32_t status = MemAlloc(&memory, sizeof(LinkState));
    if (status != 0) return status;
    std::memset(memory, 0, sizeof(LinkState));
    g_link = static_cast<LinkState *>(memory);
    return 0;
}

}  // namespace

extern "C" {

VORN_API int32_t vorn_New(DrvRecord **HandlePtr, VornCallBack CallBackFct, void *CallBackParam,
                          uint32_t Station) {
    if (HandlePtr == nullptr) return VORN_ERR_PARAM;
    *HandlePtr = nullptr;
    // An open link is reused as it is: its drivers are replaced as the
    // steps find them anew.
    DrvRecord *const earlier_server = g_link != nullptr ? g_link->Server : nullptr;
    if (g_link == nullptr) {
        const int32_t status = CreateLinkState();
        if (status != 0) return status;
    }
    const OpenRequest request{CallBackFct, CallBackParam, Station};
    for (const OpenStep step : kOpenSteps) {
        const int32_t status = step(*g_link, request);
        if (status != 0) {
            if (earlier_server != nullptr) LeaveEarlierLink(earlier_server, step == SetEventPath);
            CloseLink();
            return status;
        }
    }
    *HandlePtr = g_link->Server;
    return 0;
}

VORN_API int32_t vorn_Del(DrvRecord *Handle) {
    TracePrint(vorn::trace::Detail(), "\n-**** VORN.Del ****-");
    if (g_link == nullptr) return VORN_ERR_NOLINK;
    if (Handle == nullptr) return VORN_ERR_PARAM;
    // Only compared: the link closed is always the stored one.
    if (Handle != g_link->Server) {
        TracePrint(vorn::trace::Progress(), "\n-     VORN.Del: Handle is obsolete");
    }
    // An emulator out of reach shows only in the trace; the link closes all
    // the same, and the result reports the local removal of the callback.
    int32_t status = Configure(g_link->Server, kClearEventPathForm, sizeof kClearEventPathForm,
                               kReplyBufferSize);
    if (status != 0) {
        TracePrint(vorn::trace::Errors(), "\n%s.vorn_Del - vorn_SysCfg error %d", kClassName, status);
    }
    status = Configure(g_link->Client, kRemoveCallBackForm, sizeof kRemoveCallBackForm,
                       kReplyBufferSize);
    if (status != 0) {
        TracePrint(vorn::trace::Errors(), "\n%s.vorn_Del - vorn_SysCfg error %d", kClassName, status);
    }
    CloseLink();
    return status;
}

}  // extern "C"
