// peer_station_process.h - the peer station of the remote-protocol tests as
// a `vorn station` process of its own, joined to this process's home station
// over TLS on loopback (StationNetwork). The scripted emulator's application
// file, started there, opens "VORN:Y" and its control driver "VTEST:C"
// (scripted_control.h), through which the test scripts the one answer that
// every request gets and reads what arrived.
//
// Only in test binaries built with the process support
// (VORN_TEST_PROCESS_STATIONS); header-only, as the fixture that uses it.
#pragma once

#if VORN_TEST_PROCESS_STATIONS

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/records.h"
#include "net/stations/scripted_control.h"
#include "net/stations/scripted_control_client.h"
#include "net/stations/station_network.h"
#include "support/scripted_emulator.h"
#include "tools/net/remote_terminal.h"

namespace vorn::testing {

class PeerStationProcess {
public:
    PeerStationProcess() = default;
    ~PeerStationProcess() { Stop(); }
    PeerStationProcess(const PeerStationProcess &) = delete;
    PeerStationProcess &operator=(const PeerStationProcess &) = delete;

    // Starts station node in its process, joins this process's home station
    // to it and starts the scripted emulator's file there. 0, or the first
    // failing status, with the reason added as a test failure.
    int32_t Start(uint32_t node) {
        node_ = node;
        network_.ServeApplications(ScriptedApplicationFolder());
        if (const int32_t status = network_.Start({node})) {
            ADD_FAILURE() << "the peer's station did not start: " << network_.Error();
            return status;
        }
        control_class_ = std::make_unique<vorn::tool::NetobjClass>(scripted_control::kClassName);
        if (const int32_t status = control_class_->Status()) {
            ADD_FAILURE() << "no class for the control driver: " << status;
            return status;
        }
        const AppFileSpec file_record = ScriptedApp();
        if (const int32_t status = vorn_AppStart(&file_record, node)) {
            ADD_FAILURE() << "the scripted emulator did not start on the peer's station: " << status
                          << "; its log:\n" << network_.Log(0);
            return status;
        }
        app_started_ = true;
        control_ = std::make_unique<ScriptedControlClient>();
        if (const int32_t status = control_->Open(node)) {
            ADD_FAILURE() << "the control driver was not found on the peer's station: " << status;
            return status;
        }
        return 0;
    }

    // Ends what Start started, the last first; the station must stop cleanly.
    // Harmless when nothing runs.
    void Stop() {
        control_.reset();
        if (app_started_) {
            const AppFileSpec file_record = ScriptedApp();
            EXPECT_EQ(vorn_AppEnd(&file_record, node_), 0) << "the scripted emulator did not end";
            app_started_ = false;
        }
        control_class_.reset();
        for (const auto &stopped : network_.Stop())
            EXPECT_EQ(stopped.exit, 0) << "the peer's station did not stop cleanly; its log:\n" << stopped.log;
    }

    // Every request from now on gets reply (cut to the room it offers) and
    // status; what arrived before is forgotten.
    void Answer(const std::vector<uint8_t> &reply, int32_t status) {
        if (control_ == nullptr) return;
        control_->ClearReceived();
        control_->ScriptEvery(ScriptedAnswer{status, reply});
    }

    // Every request that arrived since the last Answer, in order.
    std::vector<ReceivedMessage> Received() const {
        return control_ == nullptr ? std::vector<ReceivedMessage>{} : control_->Received();
    }

private:
    static AppFileSpec ScriptedApp() {
        AppFileSpec file_record{};
        file_record.Size = VORN_APP_FILE_SPEC_SIZE;
        std::strcpy(file_record.FileName, scripted_control::kAppFile);
        return file_record;
    }

    uint32_t node_ = 0;
    StationNetwork network_;
    std::unique_ptr<vorn::tool::NetobjClass> control_class_;
    std::unique_ptr<ScriptedControlClient> control_;
    bool app_started_ = false;
};

}  // namespace vorn::testing

#endif  // VORN_TEST_PROCESS_STATIONS
