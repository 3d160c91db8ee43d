// answering_station.h - a station whose "VORN:Y" driver answers every method
// at once, through the library's own dispatcher, and the proxy that the home
// station calls it by: the far side of a method round trip with no work of
// its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "framework/release.h"
#include "kezo/harness.h"
#include "local/request_dispatch.h"
#include "plugin/library_proxy.h"

namespace bench {

inline MethodTable AnsweringMethods() {
    MethodTable t{};
    t.SysCfg = [](DrvRecord *, uint32_t len, const uint8_t *, uint32_t *count, uint8_t *) {
        *count = std::min(len, *count);
        return int32_t{0};
    };
    t.SysCB = [](DrvRecord *, uint32_t, const uint8_t *) { return int32_t{0}; };
    t.ATRSet = [](DrvRecord *, uint32_t, uint32_t, const uint8_t *) { return int32_t{0}; };
    t.ATRGet = [](DrvRecord *, uint32_t, uint32_t *count, uint8_t *) {
        *count = std::min(*count, 4u);
        return int32_t{0};
    };
    t.DataPut = t.ATRSet;
    t.DataGet = [](DrvRecord *, uint32_t, uint32_t) { return int32_t{0}; };
    t.BlockPut = t.ATRSet;
    t.SW12Put = [](DrvRecord *, uint32_t) { return int32_t{0}; };
    t.SysInfoGet = [](DrvRecord *, uint8_t *) { return int32_t{0}; };
    t.Mute = t.DataGet;
    t.Cfg = [](DrvRecord *, uint32_t *) { return int32_t{0}; };
    return t;
}

// Creates station node with the answering driver and returns the home
// station's proxy for it; null when any step fails. Once per node.
inline DrvRecord *AnsweringProxy(uint32_t node) {
    vorn::SYS_MSG_DESTROY = kzh_DestroyCode();
    const int32_t registered = vorn::ProxyClassRegister();
    if (registered != 0 && registered != KZ_ERR_EXISTS) return nullptr;
    KzStation *station = kzh_StationCreate(node);
    if (station == nullptr) return nullptr;
    KzStation *previous = kzh_Enter(station);
    void *object = nullptr;
    if (obj_Create(&object, sizeof(DrvRecord), &drv_DefaultHandler, kObjCreateOption) != 0) {
        kzh_Enter(previous);
        return nullptr;
    }
    auto *peer = static_cast<DrvRecord *>(object);
    std::snprintf(peer->FullName, sizeof peer->FullName, "VORN:Y");
    peer->Kind = kDrvKindLocal;
    peer->RequestHandler = &vorn::RequestDispatch;
    peer->Methods = AnsweringMethods();
    const int32_t opened = drv_Open(peer, 0, 0);
    kzh_Enter(previous);
    char path[64];
    std::snprintf(path, sizeof path, ":Network:Station%02X:VORN:Y", node);
    DrvRecord *found = nullptr;
    if (opened != 0 || drv_Find(path, 0, &found, 0) != 0) return nullptr;
    return found;
}

}  // namespace bench
