// station_command.h - `vorn station`: hosts one station of a network in this
// process, serving the application files of its application folder (the
// reference emulator included) until SIGINT or SIGTERM.
#pragma once

namespace CLI {
class App;
}

namespace vorn::tool {

void AddStationCommand(CLI::App &app);

}  // namespace vorn::tool
