// cli_checks.h - the option checks and the command check that every
// subcommand of the tool shares, so that a new user is told what is wrong.
#pragma once

#include <CLI/CLI.hpp>

namespace vorn::tool {

// A path that is given must not be empty ("--library ''").
CLI::Validator NonEmptyPath();
// A station node: a number first ("not a number"), then in 2..255.
CLI::Validator StationNode();
// When the first argument names no subcommand of app, says which word it was
// and which commands there are, and returns the exit status; otherwise -1.
int RefuseUnknownCommand(const CLI::App &app, int argc, char **argv);

}  // namespace vorn::tool
