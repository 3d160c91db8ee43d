// network_commands.h - the subcommands that work with the network between
// processes (credentials, station host). A build without that network
// registers none of them.
#pragma once

namespace CLI {
class App;
}

namespace vorn::tool {

void AddNetworkCommands(CLI::App &app);

}  // namespace vorn::tool
