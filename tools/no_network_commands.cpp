// A build without the network between processes has no network subcommands,
// and no remote demo.
#include "kezo/harness.h"
#include "network_commands.h"

namespace vorn::tool {

void AddNetworkCommands(CLI::App &) {}

int32_t JoinRemote(const std::string &, uint32_t, std::string *message) {
    *message = "this build has no network between processes";
    return KZ_ERR_NOTSUPPORTED;
}

void LeaveRemote() {}

std::unique_ptr<TerminalLink> NetworkTerminal() { return nullptr; }

}  // namespace vorn::tool
