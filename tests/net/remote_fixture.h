// remote_fixture.h - a station network across processes for a test: one
// authority and the credentials of stations 1 (this process, the PC's home
// station), 5, 6 and 7; `vorn station` processes with a folder and KEZO.INI
// each; this process joined to them. Everything stays on loopback, on ports
// the system picks.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "credentials_fixture.h"
#include "kezo/network.h"
#include "station_process.h"
#include "support/kezo_fixture.h"

namespace vorn::testing {

class RemoteNetworkTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        for (uint32_t node : {1u, 5u, 6u, 7u}) creds_.AddStation(node);
        kzh_SetNetTimeout(5000);
    }
    void TearDown() override {
        kzh_NetworkStop();
        kzh_ProfileClear();
        kzh_SetNetTimeout(2000);
        KezoTest::TearDown();
    }

    // A folder with the KEZO.INI of station node, listening on port (0: any).
    std::string StationFolder(uint32_t node, uint16_t port = 0, const std::string &extra = "") {
        const std::string folder = creds_.Path("station" + std::to_string(node) + "-" + std::to_string(++folders_));
        std::filesystem::create_directories(folder);
        const auto files = creds_.Files(node);
        std::ofstream ini(folder + "/KEZO.INI");
        ini << "[Network]\nNode=" << node << "\nListen=127.0.0.1:" << port << "\nAuthority=" << files.authority
            << "\nCertificate=" << files.certificate << "\nKey=" << files.key << "\n"
            << extra;
        return folder;
    }

    // Starts `vorn station` for node; false when it did not come up.
    bool StartStation(StationProcess &station, uint32_t node, uint16_t port = 0, const std::string &extra = "") {
        return station.Start(StationFolder(node, port, extra), {"station", "--apps", VORNAPF_APP_FOLDER});
    }

    // Puts this process's home station on the network, the station table
    // mapping node -> loopback port.
    int32_t Join(const std::map<uint32_t, uint16_t> &table, const std::map<std::string, std::string> &extra = {}) {
        const auto files = creds_.Files(1);
        kzh_ProfileSet("Network:Node", "1");
        kzh_ProfileSet("Network:Authority", files.authority.c_str());
        kzh_ProfileSet("Network:Certificate", files.certificate.c_str());
        kzh_ProfileSet("Network:Key", files.key.c_str());
        for (const auto &[node, port] : table) {
            char key[24];
            std::snprintf(key, sizeof key, "Network:Station%02X", node);
            kzh_ProfileSet(key, ("127.0.0.1:" + std::to_string(port)).c_str());
        }
        for (const auto &[key, value] : extra) kzh_ProfileSet(key.c_str(), value.c_str());
        const int32_t status = kzh_NetworkStart();
        EXPECT_EQ(status, 0) << kzh_NetworkError();
        return status;
    }

    // A folder for a PC-side tool run, with station 1's credentials.
    std::string PcFolder() {
        const std::string folder = creds_.Path("pc-" + std::to_string(++folders_));
        std::filesystem::create_directories(folder);
        const auto files = creds_.Files(1);
        std::ofstream ini(folder + "/KEZO.INI");
        ini << "[Network]\nAuthority=" << files.authority << "\nCertificate=" << files.certificate
            << "\nKey=" << files.key << "\n";
        return folder;
    }

    Credentials creds_;
    uint32_t folders_ = 0;
};

}  // namespace vorn::testing
