// VORNSCR.SRE: the scripted emulator as an application file. Started on a
// station (kzapp_Start, on one of its workers), it registers VORN:Y there as
// ScriptedEmulator does on a station of its own, and opens "VTEST:C", which
// answers a test in another process (scripted_control.h).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/release.h"
#include "kezo/harness.h"
#include "remote/wire.h"
#include "scripted_control.h"
#include "support/scripted_emulator.h"

namespace vorn::testing {
namespace {

namespace control = scripted_control;

struct ControlRecord {
    DrvRecord base;
    ScriptedEmulator *emulator;
    KzStation *station;
};

std::mutex g_mutex;
ScriptedEmulator *g_emulator = nullptr;
ControlRecord *g_control = nullptr;

// Copies a reply into the request's buffer if the room holds it.
int32_t Reply(uint8_t *msg, uint32_t *room, const std::vector<uint8_t> &reply) {
    if (reply.size() > *room) {
        *room = 0;
        return KZ_ERR_TOOLARGE;
    }
    if (!reply.empty()) std::memcpy(msg, reply.data(), reply.size());
    *room = static_cast<uint32_t>(reply.size());
    return 0;
}

void PutWord(std::vector<uint8_t> *out, uint32_t value) {
    uint8_t bytes[wire::kWordSize];
    wire::PutBe32(bytes, value);
    out->insert(out->end(), bytes, bytes + wire::kWordSize);
}

int32_t Serve(uint8_t *msg, uint32_t length, uint32_t *room, DrvRecord *driver) {
    auto *record = reinterpret_cast<ControlRecord *>(driver);
    ScriptedEmulator &emulator = *record->emulator;
    if (length == 0) {
        *room = 0;
        return KZ_ERR_PARAM;
    }
    const std::vector<uint8_t> args(msg + 1, msg + length);
    switch (msg[0]) {
    case control::kScript: {
        if (args.size() < 5) return KZ_ERR_PARAM;
        ScriptedAnswer answer{static_cast<int32_t>(wire::GetBe32(args.data() + 1)),
                              std::vector<uint8_t>(args.begin() + 5, args.end())};
        emulator.Script(args[0], answer);
        return Reply(msg, room, {});
    }
    case control::kScriptEvery: {
        if (args.size() < 4) {
            *room = 0;
            return KZ_ERR_PARAM;
        }
        emulator.ScriptEvery(ScriptedAnswer{static_cast<int32_t>(wire::GetBe32(args.data())),
                                            std::vector<uint8_t>(args.begin() + 4, args.end())});
        return Reply(msg, room, {});
    }
    case control::kReceived: {
        std::vector<uint8_t> out;
        for (const ReceivedMessage &m : emulator.Received()) {
            out.push_back(m.Type);
            out.push_back(m.Station == record->station ? 1 : 0);
            PutWord(&out, m.Room);
            PutWord(&out, static_cast<uint32_t>(m.Bytes.size()));
            out.insert(out.end(), m.Bytes.begin(), m.Bytes.end());
        }
        return Reply(msg, room, out);
    }
    case control::kClearReceived:
        emulator.ClearReceived();
        return Reply(msg, room, {});
    case control::kEventPath: {
        const std::string path = emulator.EventPath();
        return Reply(msg, room, std::vector<uint8_t>(path.begin(), path.end()));
    }
    case control::kSendEvent: {
        const int32_t status = emulator.SendEvent(args);
        Reply(msg, room, {});
        return status;
    }
    case control::kWaitForReceived: {
        if (args.size() != 8) return KZ_ERR_PARAM;
        const bool reached = emulator.WaitForReceived(wire::GetBe32(args.data()),
                                                      std::chrono::milliseconds(wire::GetBe32(args.data() + 4)));
        Reply(msg, room, {});
        return reached ? 0 : KZ_ERR_TIMEOUT;
    }
    default:
        *room = 0;
        return KZ_ERR_NOTSUPPORTED;
    }
}

int32_t OpenControl(KzStation *station, ScriptedEmulator *emulator) {
    void *object = nullptr;
    if (const int32_t status = obj_Create(&object, sizeof(ControlRecord), drv_DefaultHandler, kObjCreateOption))
        return status;
    auto *record = static_cast<ControlRecord *>(object);
    std::snprintf(record->base.FullName, sizeof record->base.FullName, "%s", control::kDriverName);
    record->base.Kind = kDrvKindLocal;
    record->base.RequestHandler = &Serve;
    record->emulator = emulator;
    record->station = station;
    if (const int32_t status = drv_Open(&record->base, 0, 0)) {
        Release(record);
        return status;
    }
    g_control = record;
    return 0;
}

void CloseControl() {
    if (g_control == nullptr) return;
    drv_Close(&g_control->base, 0);
    ReleaseAndClear(g_control);
}

}  // namespace
}  // namespace vorn::testing

using namespace vorn::testing;

extern "C" {

__attribute__((visibility("default"))) int32_t kzapp_Start(KzStation *station) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_emulator != nullptr) return KZ_ERR_EXISTS;
    auto *emulator = new ScriptedEmulator(kzh_StationNode(station));
    int32_t status = emulator->StartOn(station);
    if (status == 0) status = OpenControl(station, emulator);
    if (status != 0) {
        emulator->Stop();
        delete emulator;
        return status;
    }
    g_emulator = emulator;
    return 0;
}

__attribute__((visibility("default"))) int32_t kzapp_End(KzStation *) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_emulator == nullptr) return KZ_ERR_NOTRUNNING;
    CloseControl();
    g_emulator->Stop();
    delete g_emulator;
    g_emulator = nullptr;
    return 0;
}

}  // extern "C"
