#include "station_network.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kezo/harness.h"
#include "kezo/network.h"

namespace vorn::testing {

StationNetwork::StationNetwork() : creds_("vorn-stations"), apps_(VORNAPF_APP_FOLDER) {}

std::string ScriptedApplicationFolder() { return VORN_SCRIPTED_APP_FOLDER; }

StationNetwork::~StationNetwork() { Stop(); }

int32_t StationNetwork::Start(const std::vector<uint32_t> &nodes, const std::map<std::string, std::string> &settings) {
    creds_.AddStation(pc_node_);
    std::string more;
    for (const auto &[key, value] : settings) more += key + "=" + value + "\n";
    for (uint32_t node : nodes) {
        creds_.AddStation(node);
        const std::string folder = creds_.Path("station" + std::to_string(node));
        std::filesystem::create_directories(folder);
        const auto files = creds_.Files(node);
        std::ofstream(folder + "/KEZO.INI") << "[Network]\nNode=" << node << "\nListen=127.0.0.1:0\nAuthority="
                                            << files.authority << "\nCertificate=" << files.certificate
                                            << "\nKey=" << files.key << "\n"
                                            << more;
        auto station = std::make_unique<StationProcess>();
        const bool started = station->Start(folder, {"station", "--apps", apps_});
        nodes_.push_back(node);
        stations_.push_back(std::move(station));
        if (!started) {
            error_ = "station " + std::to_string(node) + " did not come up: " + stations_.back()->Log();
            return KZ_ERR_FAILED;
        }
    }
    const auto files = creds_.Files(pc_node_);
    kzh_ProfileSet("Network:Node", std::to_string(pc_node_).c_str());
    kzh_ProfileSet("Network:Authority", files.authority.c_str());
    kzh_ProfileSet("Network:Certificate", files.certificate.c_str());
    kzh_ProfileSet("Network:Key", files.key.c_str());
    for (const auto &[key, value] : settings) kzh_ProfileSet(("Network:" + key).c_str(), value.c_str());
    for (size_t i = 0; i < nodes_.size(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "Network:Station%02X", nodes_[i]);
        kzh_ProfileSet(key, ("127.0.0.1:" + std::to_string(stations_[i]->Port())).c_str());
    }
    const int32_t status = kzh_NetworkStart();
    if (status != 0) {
        error_ = kzh_NetworkError();
        return status;
    }
    joined_ = true;
    return 0;
}

std::vector<StationNetwork::Stopped> StationNetwork::Stop() {
    if (joined_) {
        kzh_NetworkStop();
        kzh_ProfileClear();
        joined_ = false;
    }
    // All are told first, so that they stop side by side.
    for (auto &station : stations_) station->Signal(SIGTERM);
    std::vector<Stopped> exits;
    for (auto &station : stations_) {
        const int exit = station->Wait();
        exits.push_back({exit, station->Log()});
    }
    stations_.clear();
    nodes_.clear();
    return exits;
}

uint64_t ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace vorn::testing
