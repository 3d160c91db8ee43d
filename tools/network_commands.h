// network_commands.h - what the tool does with the network between processes:
// its subcommands (credentials, station host), and the PC's side of
// `vorn demo --remote`. A build without that network registers no
// subcommands and refuses the remote demo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "terminal_link.h"

namespace CLI {
class App;
}

namespace vorn::tool {

void AddNetworkCommands(CLI::App &app);

// Puts this process's home station (node 1) on the network, with the
// emulator's station `station` at remote ("host:port"); the rest of
// [Network] (credentials, time-outs) comes from KEZO.INI. 0, or a status
// and the reason in *message.
int32_t JoinRemote(const std::string &remote, uint32_t station, std::string *message);
void LeaveRemote();
// The terminal of the emulator at a station in another process.
std::unique_ptr<TerminalLink> NetworkTerminal();

}  // namespace vorn::tool
