// A build without the network between processes has no network subcommands.
#include "network_commands.h"

namespace vorn::tool {

void AddNetworkCommands(CLI::App &) {}

}  // namespace vorn::tool
