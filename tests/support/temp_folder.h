// temp_folder.h - a fresh folder under the system's temporary directory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vorn::testing {

// Creates a new folder named prefix-XXXXXX in the temporary directory
// (TMPDIR or the system's default); empty on failure.
inline std::string MakeTempFolder(const std::string &prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace vorn::testing
