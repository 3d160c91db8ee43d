// dispatch_harness.h - one request through the dispatcher onto a local-style
// driver whose methods check that every address they are given lies inside
// the buffer, and touch every byte they may touch so that the sanitizers
// see an overrun. Shared by the fuzzer and by the test that replays its
// regression inputs.
//
// Input: two bytes of room (big-endian), then the message. The message lies
// in a heap buffer of exactly max(message, room) bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "kezo/kezo.h"
#include "framework/records.h"
#include "local/request_dispatch.h"

namespace vorn::fuzzing {

struct DispatchProbe {
    const uint8_t *begin = nullptr;
    const uint8_t *msg_end = nullptr;   // end of the received bytes
    const uint8_t *room_end = nullptr;  // end of the room for the reply
    bool called = false;
    std::string broken;  // the first rule a method saw broken
};

inline DispatchProbe &Probe() {
    static DispatchProbe probe;
    return probe;
}

inline bool Inside(const void *p, uint64_t n, const uint8_t *end) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto lo = reinterpret_cast<uintptr_t>(Probe().begin);
    const auto hi = reinterpret_cast<uintptr_t>(end);
    return at >= lo && at <= hi && n <= hi - at;
}

inline void Require(bool ok, const char *rule) {
    if (!ok && Probe().broken.empty()) Probe().broken = rule;
}

inline void ReadAll(const uint8_t *p, uint32_t n) {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ p[i]);
}

inline void CheckData(const uint8_t *data, uint32_t len) {
    Probe().called = true;
    Require(Inside(data, len, Probe().msg_end), "data outside the received bytes");
    if (Inside(data, len, Probe().msg_end)) ReadAll(data, len);
}

// The replying methods check their count and area, fill the area, and let
// the data decide whether to claim more than they were offered.
inline void CheckReply(uint32_t *count, uint8_t *reply, uint8_t claim) {
    Probe().called = true;
    Require(Inside(count, 4, Probe().msg_end), "count outside the received bytes");
    if (!Inside(count, 4, Probe().msg_end)) return;
    Require(Inside(reply, *count, Probe().room_end), "reply area outside the room");
    if (!Inside(reply, *count, Probe().room_end)) return;
    std::memset(reply, 0xC3, *count);
    if ((claim & 1) != 0) *count += claim;
}

inline MethodTable CheckingMethods() {
    MethodTable t{};
    t.SysCfg = [](DrvRecord *, uint32_t l, const uint8_t *d, uint32_t *c, uint8_t *r) {
        CheckData(d, l);
        // A function address never arrives over the network, however the
        // request is laid out.
        Require(!(l == 1 + 2 * sizeof(void *) && Inside(d, l, Probe().msg_end) && d[0] == 1),
                "a callback-install form reached SysCfg");
        const uint8_t claim = l != 0 && Inside(d, l, Probe().msg_end) ? d[l - 1] : 0;
        CheckReply(c, r, claim);
        return int32_t{0};
    };
    t.SysCB = [](DrvRecord *, uint32_t l, const uint8_t *d) {
        CheckData(d, l);
        return int32_t{0};
    };
    t.ATRSet = [](DrvRecord *, uint32_t, uint32_t l, const uint8_t *d) {
        CheckData(d, l);
        return int32_t{0};
    };
    t.ATRGet = [](DrvRecord *, uint32_t p, uint32_t *c, uint8_t *b) {
        CheckReply(c, b, static_cast<uint8_t>(p));
        return int32_t{0};
    };
    t.DataPut = t.ATRSet;
    t.DataGet = [](DrvRecord *, uint32_t, uint32_t) {
        Probe().called = true;
        return int32_t{0};
    };
    t.BlockPut = t.ATRSet;
    t.SW12Put = [](DrvRecord *, uint32_t) {
        Probe().called = true;
        return int32_t{0};
    };
    t.SysInfoGet = [](DrvRecord *, uint8_t *info) {
        Probe().called = true;
        Require(Inside(info, 128, Probe().room_end), "Info outside the room");
        if (Inside(info, 128, Probe().room_end)) std::memset(info, 0x96, 128);
        return int32_t{0};
    };
    t.Mute = t.DataGet;
    t.Cfg = [](DrvRecord *, uint32_t *block) {
        Probe().called = true;
        const bool inside = Inside(block, 60, Probe().msg_end) && Inside(block, 60, Probe().room_end);
        Require(inside, "CfgBlock outside the buffer");
        if (inside) {
            auto *bytes = reinterpret_cast<uint8_t *>(block);
            for (int i = 0; i < 60; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + 1);
        }
        return int32_t{0};
    };
    return t;
}

// The driver: a framework object, as the dispatcher's real targets are.
inline DrvRecord *CheckingDriver() {
    static DrvRecord *driver = [] {
        void *object = nullptr;
        if (obj_Create(&object, sizeof(DrvRecord), &obj_DefaultHandler, kObjCreateOption) != 0)
            return static_cast<DrvRecord *>(nullptr);
        auto *d = static_cast<DrvRecord *>(object);
        d->Kind = kDrvKindLocal;
        d->Methods = CheckingMethods();
        return d;
    }();
    return driver;
}

inline bool IsRefusal(int32_t status) {
    return status == ST_BAD_TYPE || status == ST_BAD_LENGTH || status == ST_TOO_SMALL ||
           status == VORN_ERR_PARAM;
}

// Runs one input; "" when every rule held, else the first rule broken.
inline std::string RunDispatchInput(const uint8_t *data, std::size_t size) {
    if (size < 2) return {};
    const uint32_t room = (uint32_t{data[0]} << 8) | data[1];
    const auto msg_len = static_cast<uint32_t>(size - 2);
    const std::size_t total = std::max<std::size_t>(msg_len, room);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[total == 0 ? 1 : total]);
    std::memcpy(buffer.get(), data + 2, msg_len);
    std::memset(buffer.get() + msg_len, 0x5A, total - msg_len);
    std::unique_ptr<uint8_t[]> before(new uint8_t[total == 0 ? 1 : total]);
    std::memcpy(before.get(), buffer.get(), total);

    DispatchProbe &probe = Probe();
    probe = {buffer.get(), buffer.get() + msg_len, buffer.get() + room, false, {}};
    DrvRecord *driver = CheckingDriver();
    if (driver == nullptr) return "no driver";
    uint32_t reply_size = room;
    const int32_t status = RequestDispatch(buffer.get(), msg_len, &reply_size, driver);

    if (!probe.broken.empty()) return probe.broken;
    if (!probe.called) {
        if (!IsRefusal(status)) return "no method ran, yet no refusal";
        if (reply_size != 0) return "a refusal reported a reply";
        if (std::memcmp(buffer.get(), before.get(), total) != 0) return "a refusal changed the buffer";
        return {};
    }
    if (status != 0) return "a method's status was not passed on";
    if (reply_size > room) return "the reply is larger than the room";
    return {};
}

}  // namespace vorn::fuzzing
