// The eleven methods of VORN:Y. Each finds the running emulator, holds it for
// the call, and hands the arguments to the card engine or the event sender;
// docs/emulator.md gives each argument its meaning.
#include <cstring>
#include <utility>

#include "application.h"
#include "emulator_class.h"
#include "guard.h"
#include "trace.h"

namespace vornapf {
namespace {

constexpr uint32_t kPathMax = 255;

// The methods are slots the framework calls from C: what the card engine or
// the event sender throws (a mutex, the event queue's room) comes back as a
// framework status.
template <typename Call>
int32_t WithEmulator(Call &&call) noexcept {
    return kezo::Guarded([&]() -> int32_t {
        const std::shared_ptr<Emulator> emulator = CurrentEmulator();
        if (emulator == nullptr) return VORNAPF_ERR_NOT_RUNNING;
        return std::forward<Call>(call)(*emulator);
    });
}

int32_t SetEventPath(Emulator &emulator, uint32_t len, const uint8_t *data) {
    if (len == 1) {
        emulator.events.ClearPath();
        TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF.SysCfg event path cleared");
        return 0;
    }
    // Kind byte, the path text, its zero byte: nothing else.
    const auto *path = reinterpret_cast<const char *>(data + 1);
    if (len < 3 || len - 2 > kPathMax || data[len - 1] != 0 ||
        std::memchr(path, 0, len - 2) != nullptr) {
        return VORNAPF_ERR_EVENT_PATH;
    }
    const int32_t status = emulator.events.SetPath(path);
    TracePrint(status != 0 ? TraceFlag(kTraceErrors) : TraceFlag(kTraceMethods),
               "\nVORNAPF.SysCfg event path %s: %d", path, status);
    return status;
}

int32_t SysCfg(DrvRecord *, uint32_t len, const uint8_t *data, uint32_t *reply_len, uint8_t *) {
    // The emulator writes no reply data.
    if (reply_len != nullptr) *reply_len = 0;
    if (len == 0 || data[0] != VORNAPF_SYSCFG_EVENT_PATH) return VORNAPF_ERR_SYSCFG_KIND;
    return WithEmulator([&](Emulator &e) { return SetEventPath(e, len, data); });
}

int32_t SysCB(DrvRecord *, uint32_t len, const uint8_t *data) {
    return WithEmulator([&](Emulator &e) { return e.card->Echo(data, len); });
}

int32_t ATRSet(DrvRecord *, uint32_t param, uint32_t len, const uint8_t *data) {
    return WithEmulator([&](Emulator &e) { return e.card->SetAtr(param, data, len); });
}

int32_t ATRGet(DrvRecord *, uint32_t param, uint32_t *buf_len, uint8_t *buf) {
    return WithEmulator([&](Emulator &e) { return e.card->GetAtr(param, buf_len, buf); });
}

int32_t DataPut(DrvRecord *, uint32_t param, uint32_t len, const uint8_t *data) {
    return WithEmulator([&](Emulator &e) { return e.card->DataPut(param, data, len); });
}

int32_t DataGet(DrvRecord *, uint32_t param1, uint32_t param2) {
    return WithEmulator([&](Emulator &e) { return e.card->DataGet(param1, param2); });
}

int32_t BlockPut(DrvRecord *, uint32_t param, uint32_t len, const uint8_t *data) {
    return WithEmulator([&](Emulator &e) { return e.card->BlockPut(param, data, len); });
}

int32_t SW12Put(DrvRecord *, uint32_t sw12) {
    return WithEmulator([&](Emulator &e) { return e.card->SW12Put(sw12); });
}

int32_t SysInfoGet(DrvRecord *, uint8_t *info) {
    return WithEmulator([&](Emulator &e) { return e.card->SysInfo(info); });
}

int32_t Mute(DrvRecord *, uint32_t param1, uint32_t param2) {
    return WithEmulator([&](Emulator &e) { return e.card->Mute(param1, param2); });
}

int32_t Cfg(DrvRecord *, uint32_t *block) {
    return WithEmulator([&](Emulator &e) { return e.card->Cfg(block); });
}

}  // namespace

void EmulatorMethodsInit(MethodTable *methods) {
    *methods = MethodTable{SysCfg,  SysCB,   ATRSet,     ATRGet, DataPut, DataGet,
                           BlockPut, SW12Put, SysInfoGet, Mute,   Cfg};
}

}  // namespace vornapf
