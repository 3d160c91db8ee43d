// credentials_command.h - `vorn credentials`: makes the files a station
// network needs, the authority once, then each station's key and certificate.
#pragma once

namespace CLI {
class App;
}

namespace vorn::tool {

// Adds the subcommand to app; it runs from its callback and ends the parse
// with its exit status.
void AddCredentialsCommand(CLI::App &app);

}  // namespace vorn::tool
