// stub_replies_harness.h - the real client stubs, on the home station,
// calling a driver "VORN:Y" on station 5 whose request handler answers with
// whatever bytes and status the input says. The caller's areas are heap
// blocks of exactly the size it offers, so that the sanitizers see any byte
// written beyond them. Shared by the fuzzer and by the test that replays its
// regression inputs.
//
// Input: byte 0 picks the method (1 + byte % 11), bytes 1..2 the caller's
// room (big-endian, for SysCfg and ATRGet), byte 3 the remote status (0 when
// even), the rest the reply bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/release.h"
#include "kezo/harness.h"
#include "plugin/library_proxy.h"

namespace vorn::fuzzing {

class StubReplyHarness {
public:
    // Registers the proxy class on the home station and opens the peer; the
    // caller must call Stop before the harness goes away.
    bool Start() {
        SYS_MSG_DESTROY = kzh_DestroyCode();
        if (ProxyClassRegister() != 0) return false;
        station_ = kzh_StationCreate(kNode);
        if (station_ == nullptr) return false;
        KzStation *previous = kzh_Enter(station_);
        void *object = nullptr;
        if (obj_Create(&object, sizeof(DrvRecord), &drv_DefaultHandler, kObjCreateOption) == 0) {
            peer_ = static_cast<DrvRecord *>(object);
            std::snprintf(peer_->FullName, sizeof peer_->FullName, "VORN:Y");
            peer_->Kind = kDrvKindLocal;
            peer_->RequestHandler = &Answer;
            if (drv_Open(peer_, 0, 0) != 0) ReleaseAndClear(peer_);
        }
        kzh_Enter(previous);
        return peer_ != nullptr && drv_Find(":Network:Station05:VORN:Y", 0, &proxy_, 0) == 0;
    }

    void Stop() {
        ReleaseAndClear(proxy_);
        if (peer_ != nullptr) {
            KzStation *previous = kzh_Enter(station_);
            drv_Close(peer_, 0);
            ReleaseAndClear(peer_);
            kzh_Enter(previous);
        }
        if (station_ != nullptr) kzh_StationDestroy(station_);
        station_ = nullptr;
        ProxyClassUnregister();
    }

    // Runs one input; "" when every rule held, else the first rule broken.
    std::string Run(const uint8_t *data, std::size_t size) {
        if (size < 4 || proxy_ == nullptr) return {};
        const uint8_t type = static_cast<uint8_t>(1 + data[0] % 11);
        const uint32_t room = (uint32_t{data[1]} << 8) | data[2];
        Script().status = (data[3] & 1) != 0 ? int32_t{data[3]} + 1000 : 0;
        Script().reply.assign(data + 4, data + size);
        return Call(type, room);
    }

private:
    static constexpr uint32_t kNode = 5;

    struct Reply {
        std::vector<uint8_t> reply;
        int32_t status = 0;
    };
    static Reply &Script() {
        static Reply script;
        return script;
    }

    static int32_t Answer(uint8_t *msg, uint32_t, uint32_t *reply_size, DrvRecord *) {
        const Reply &s = Script();
        const uint32_t n = s.reply.size() < *reply_size ? static_cast<uint32_t>(s.reply.size())
                                                        : *reply_size;
        if (n != 0) std::memcpy(msg, s.reply.data(), n);
        *reply_size = n;
        return s.status;
    }

    std::string Call(uint8_t type, uint32_t room) {
        const int32_t remote = Script().status;
        // An exact-size area: SysCfg and ATRGet get room bytes, SysInfoGet
        // 128, Cfg 15 words.
        const std::size_t area = type == 9 ? 128 : type == 11 ? 60 : room;
        std::unique_ptr<uint8_t[]> out(new uint8_t[area == 0 ? 1 : area]);
        std::memset(out.get(), 0xA5, area);
        std::vector<uint8_t> before(out.get(), out.get() + area);
        uint32_t count = room;
        const uint8_t data[4] = {0x10, 0x20, 0x30, 0x40};
        int32_t status = 0;
        switch (type) {
        case 1: status = vorn_SysCfg(proxy_, sizeof data, data, &count, out.get()); break;
        case 2: status = vorn_SysCB(proxy_, sizeof data, data); break;
        case 3: status = vorn_ATRSet(proxy_, 1, sizeof data, data); break;
        case 4: status = vorn_ATRGet(proxy_, 1, &count, out.get()); break;
        case 5: status = vorn_DataPut(proxy_, 1, sizeof data, data); break;
        case 6: status = vorn_DataGet(proxy_, 1, 2); break;
        case 7: status = vorn_BlockPut(proxy_, 1, sizeof data, data); break;
        case 8: status = vorn_SW12Put(proxy_, 0x9000); break;
        case 9: status = vorn_SysInfoGet(proxy_, out.get()); break;
        case 10: status = vorn_Mute(proxy_, 1, 2); break;
        default: status = vorn_Cfg(proxy_, reinterpret_cast<uint32_t *>(out.get())); break;
        }
        if (remote != 0) {
            if (status != remote) return "a remote status was not passed on";
        } else if (status != 0 && status != ST_TOO_SMALL) {
            return "an unexpected status";
        }
        const bool unchanged = area == 0 || std::memcmp(out.get(), before.data(), area) == 0;
        if (status != 0 && !unchanged) return "a failed call wrote into the caller's area";
        if ((type == 1 || type == 4) && status == 0 && count > room)
            return "a reply longer than the room was accepted";
        return {};
    }

    KzStation *station_ = nullptr;
    DrvRecord *peer_ = nullptr;
    DrvRecord *proxy_ = nullptr;
};

}  // namespace vorn::fuzzing
