// process_files.h - the files this process runs from: its executable, and
// the library that holds a given function.
#pragma once

#include <filesystem>

namespace vorn::tool::platform {

// The running executable's file; empty when the system does not say.
std::filesystem::path ExecutableFile();
// The executable or library that holds function; empty when unknown.
std::filesystem::path FileHolding(void (*function)());

}  // namespace vorn::tool::platform
