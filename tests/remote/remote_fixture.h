// remote_fixture.h - a second in-process station (node 5) with a driver
// "VORN:Y" on it, reached from the home station through the library's proxy
// class, as the emulator's driver is reached in production.
//
// Header-only so that the plain and the concurrency test binaries of this
// folder can both use it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/release.h"
#include "kezo/harness.h"
#include "plugin/library_proxy.h"
#include "support/kezo_fixture.h"

namespace vorn::testing {

inline constexpr uint32_t kPeerNode = 5;
inline constexpr const char *kPeerPath = ":Network:Station05:VORN:Y";

// Creates an open driver named full_name on station, whose network requests
// go to handler and whose methods are methods. Null on failure.
inline DrvRecord *OpenPeerDriver(KzStation *station, const char *full_name,
                                 RequestHandlerFn handler, const MethodTable &methods) {
    KzStation *previous = kzh_Enter(station);
    void *object = nullptr;
    DrvRecord *driver = nullptr;
    if (obj_Create(&object, sizeof(DrvRecord), &drv_DefaultHandler, kObjCreateOption) == 0) {
        driver = static_cast<DrvRecord *>(object);
        std::snprintf(driver->FullName, sizeof driver->FullName, "%s", full_name);
        driver->Kind = kDrvKindLocal;
        driver->RequestHandler = handler;
        driver->Methods = methods;
        if (drv_Open(driver, 0, 0) != 0) ReleaseAndClear(driver);
    }
    kzh_Enter(previous);
    return driver;
}

inline void ClosePeerDriver(KzStation *station, DrvRecord *&driver) {
    if (driver == nullptr) return;
    KzStation *previous = kzh_Enter(station);
    drv_Close(driver, 0);
    ReleaseAndClear(driver);
    kzh_Enter(previous);
}

// What the peer's request handler saw last, and what it answers. The test
// thread sets the answer before a call and reads the record after the call
// has returned; the network's reply hand-off orders the two.
struct PeerScript {
    std::vector<uint8_t> received;
    uint32_t room = 0;
    uint32_t calls = 0;
    std::vector<uint8_t> reply;  // written from offset 0, at most the room
    int32_t status = 0;
};

inline PeerScript *&CurrentScript() {
    static PeerScript *script = nullptr;
    return script;
}

inline int32_t RecordingHandler(uint8_t *msg, uint32_t msg_len, uint32_t *reply_size,
                                DrvRecord * /*target*/) {
    PeerScript &s = *CurrentScript();
    s.received.assign(msg, msg + msg_len);
    s.room = *reply_size;
    ++s.calls;
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(s.reply.size(), *reply_size));
    if (n != 0) std::memcpy(msg, s.reply.data(), n);
    *reply_size = n;
    return s.status;
}

// The library's proxy class on the home station, station 5 with a driver
// "VORN:Y" whose request handler is handler, and proxy_, the home station's
// proxy for it, found through the network path.
class RemoteTest : public KezoTest {
protected:
    void StartPeer(RequestHandlerFn handler, const MethodTable &methods = {}) {
        SYS_MSG_DESTROY = kzh_DestroyCode();
        ASSERT_EQ(ProxyClassRegister(), 0);
        station_ = kzh_StationCreate(kPeerNode);
        ASSERT_NE(station_, nullptr);
        peer_ = OpenPeerDriver(station_, "VORN:Y", handler, methods);
        ASSERT_NE(peer_, nullptr);
        ASSERT_EQ(drv_Find(kPeerPath, 0, &proxy_, 0), 0);
        ASSERT_NE(proxy_, nullptr);
    }

    void SetUp() override {
        KezoTest::SetUp();
        CurrentScript() = &script_;
        StartPeer(&RecordingHandler);
    }

    void TearDown() override {
        ReleaseAndClear(proxy_);
        ClosePeerDriver(station_, peer_);
        if (station_ != nullptr) kzh_StationDestroy(station_);
        station_ = nullptr;
        ProxyClassUnregister();
        CurrentScript() = nullptr;
        KezoTest::TearDown();
    }

    PeerScript script_;
    KzStation *station_ = nullptr;
    DrvRecord *peer_ = nullptr;
    DrvRecord *proxy_ = nullptr;
};

}  // namespace vorn::testing
