// station_network.h - emulator stations as `vorn station` processes of their
// own on loopback, and this process's home station (node 1, the PC's) joined
// to them over TLS with credentials made for the occasion in a temporary
// folder. It stops what it started, and only that: its processes by their
// pids, also when the test failed half-way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "credentials_fixture.h"
#include "station_process.h"
#include "support/kezo_fixture.h"

namespace vorn::testing {

class StationNetwork {
public:
    StationNetwork();
    ~StationNetwork();  // Stop()
    StationNetwork(const StationNetwork &) = delete;
    StationNetwork &operator=(const StationNetwork &) = delete;

    // Before Start: the folder the stations serve (by default the built
    // emulator's), and this process's node on the network (by default the
    // home station's, 1; another must be a station of this process).
    void ServeApplications(const std::string &folder) { apps_ = folder; }
    void JoinAs(uint32_t node) { pc_node_ = node; }

    // Starts one `vorn station` per node (2..255), then puts this process's
    // station on the network with them. Settings are further [Network] settings ("CallTimeout" ->
    // "20000") for every station, this one included. 0, or a status with the
    // reason in Error().
    int32_t Start(const std::vector<uint32_t> &nodes, const std::map<std::string, std::string> &settings = {});
    // Takes this process off the network, then stops the processes with
    // SIGTERM (SIGKILL after a limit). The exit status of each, in the order
    // of Start's nodes (0 for a station that stopped as it should), with what
    // it logged.
    struct Stopped {
        int exit = -1;
        std::string log;
    };
    std::vector<Stopped> Stop();

    const std::string &Error() const { return error_; }
    size_t Size() const { return stations_.size(); }
    pid_t Pid(size_t index) const { return stations_.at(index)->Pid(); }
    // The station's log (its stderr), for a test that failed.
    std::string Log(size_t index) const { return stations_.at(index)->Log(); }

private:
    Credentials creds_;
    std::string apps_;
    uint32_t pc_node_ = 1;
    std::vector<uint32_t> nodes_;
    std::vector<std::unique_ptr<StationProcess>> stations_;
    bool joined_ = false;
    std::string error_;
};

// The resident set of a process (VmRSS of /proc/PID/status) in KiB; 0 when
// unknown. Pid 0 is this process.
uint64_t ResidentKiB(pid_t pid);

// The folder holding the scripted emulator as an application file
// (scripted_control.h).
std::string ScriptedApplicationFolder();

}  // namespace vorn::testing
