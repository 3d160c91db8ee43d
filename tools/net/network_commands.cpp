#include "network_commands.h"

#include "net/credentials_command.h"

namespace vorn::tool {

void AddNetworkCommands(CLI::App &app) { AddCredentialsCommand(app); }

}  // namespace vorn::tool
