// card_command.h - `vorn card SCRIPT`: a card from a script, served to a
// reader of the PC's smart-card stack (PC/SC, through vpcd) or to the
// virtual terminal.
#pragma once

#include <CLI/CLI.hpp>

namespace vorn::tool {

// Adds the subcommand to the tool. Its run ends the parse with the exit
// status (CLI::RuntimeError), so main needs nothing else.
void AddCardCommand(CLI::App &app);

}  // namespace vorn::tool
