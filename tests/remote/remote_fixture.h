// remote_fixture.h - a second station (node 5) with a driver "VORN:Y" on
// it, reached from the home station through the library's proxy class, as
// the emulator's driver is reached in production. The station is one of
// this process, or, in the run with the emulators' stations in processes of
// their own (EmulatorStationsInProcesses), a `vorn station` process over TLS
// (peer_station_process.h).
//
// Header-only so that the plain and the concurrency test binaries of this
// folder can both use it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/release.h"
#include "kezo/harness.h"
#include "plugin/library_proxy.h"
#include "support/kezo_fixture.h"
#include "tests/remote/peer_station_process.h"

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
// has returned; the network's reply hand-off orders the two. With the peer
// in another process the test hands the answer over (RemoteTest::ScriptPeer)
// and fetches the record (RemoteTest::ReadPeer).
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
    // Station 5 in this process, its VORN:Y answering through handler.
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

    // Station 5 in a process of its own, its VORN:Y the scripted emulator's,
    // answering as script_ says from the first request on.
    void StartPeerProcess() {
#if VORN_TEST_PROCESS_STATIONS
        SYS_MSG_DESTROY = kzh_DestroyCode();
        ASSERT_EQ(ProxyClassRegister(), 0);
        peer_process_ = std::make_unique<PeerStationProcess>();
        ASSERT_EQ(peer_process_->Start(kPeerNode), 0);
        ASSERT_EQ(drv_Find(kPeerPath, 0, &proxy_, 0), 0);
        ASSERT_NE(proxy_, nullptr);
        ScriptPeer();
#else
        GTEST_FAIL() << "this test binary was built without the support for stations in processes";
#endif
    }

    // Hands the answer in script_ to the peer and starts its record afresh;
    // a test calls it once it has set the answer. The handler of this
    // process reads script_ itself.
    void ScriptPeer() {
#if VORN_TEST_PROCESS_STATIONS
        if (peer_process_ != nullptr) peer_process_->Answer(script_.reply, script_.status);
#endif
    }

    // Copies the peer's record into script_: the last request, its room and
    // the requests since ScriptPeer; a test calls it after its calls, before
    // it reads the record. The handler of this process writes script_ itself.
    void ReadPeer() {
#if VORN_TEST_PROCESS_STATIONS
        if (peer_process_ == nullptr) return;
        const std::vector<ReceivedMessage> received = peer_process_->Received();
        script_.calls = static_cast<uint32_t>(received.size());
        script_.received = received.empty() ? std::vector<uint8_t>{} : received.back().Bytes;
        script_.room = received.empty() ? 0 : received.back().Room;
#endif
    }

    void SetUp() override {
        KezoTest::SetUp();
        CurrentScript() = &script_;
        if (EmulatorStationsInProcesses()) {
            StartPeerProcess();
        } else {
            StartPeer(&RecordingHandler);
        }
    }

    void TearDown() override {
        ReleaseAndClear(proxy_);
        ClosePeerDriver(station_, peer_);
        if (station_ != nullptr) kzh_StationDestroy(station_);
        station_ = nullptr;
#if VORN_TEST_PROCESS_STATIONS
        peer_process_.reset();
#endif
        ProxyClassUnregister();
        CurrentScript() = nullptr;
        KezoTest::TearDown();
    }

    PeerScript script_;
    KzStation *station_ = nullptr;
    DrvRecord *peer_ = nullptr;
    DrvRecord *proxy_ = nullptr;
#if VORN_TEST_PROCESS_STATIONS
    std::unique_ptr<PeerStationProcess> peer_process_;
#endif
};

}  // namespace vorn::testing
