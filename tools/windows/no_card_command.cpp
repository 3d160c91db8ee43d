// The Windows build has no `vorn card`: its scripts are read with yaml-cpp,
// which the cross-build has no Windows form of.
#include "card_command.h"

namespace vorn::tool {

void AddCardCommand(CLI::App &) {}

}  // namespace vorn::tool
