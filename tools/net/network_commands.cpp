#include "network_commands.h"

#include <cstdio>

#include "kezo/harness.h"
#include "kezo/network.h"
#include "net/credentials_command.h"
#include "net/net_config.h"
#include "net/remote_terminal.h"
#include "net/station_command.h"

namespace vorn::tool {

void AddNetworkCommands(CLI::App &app) {
    AddCredentialsCommand(app);
    AddStationCommand(app);
}

int32_t JoinRemote(const std::string &remote, uint32_t station, std::string *message) {
    kezo::net::Endpoint endpoint;
    if (!kezo::net::ParseEndpoint(remote, &endpoint) || endpoint.port == 0) {
        *message = "--remote needs host:port, e.g. 127.0.0.1:7705 or [::1]:7705";
        return KZ_ERR_PARAM;
    }
    char node[8];
    // A node that cannot be read is set to 1; one that can must be exactly the text "1".
    if (ProfileRead("KEZO.INI", "Network:Node", node, sizeof node, 0, 0, 0) != 0) {
        kzh_ProfileSet("Network:Node", "1");
    } else if (std::string(node) != "1") {
        *message = "the PC's side is the home station, node 1: KEZO.INI says [Network] Node=" + std::string(node);
        return KZ_ERR_PARAM;
    }
    char key[24];
    // The node is written in hex, as Remote::Open writes it: 5 gives Station05, 26 gives
    // Station1A.
    std::snprintf(key, sizeof key, "Network:Station%02X", station);
    kzh_ProfileSet(key, endpoint.Text().c_str());
    const int32_t status = kzh_NetworkStart();
    if (status != 0) *message = kzh_NetworkError();
    return status;
}

void LeaveRemote() { kzh_NetworkStop(); }

std::unique_ptr<TerminalLink> NetworkTerminal() { return RemoteTerminal::WithOwnClass(); }

}  // namespace vorn::tool
