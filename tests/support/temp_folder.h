// temp_folder.h - a fresh folder under the system's temporary directory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vorn::testing {

// Creates a new folder named prefix-XXXXXXXX in the temporary directory
// (TMPDIR or the system's default); empty on failure. A name that is taken
// is never reused: creating the folder is the test of whether it was free.
inline std::string MakeTempFolder(const std::string &prefix) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return {};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const fs::path candidate = base / (prefix + "-" + suffix);
        if (fs::create_directory(candidate, error)) return candidate.string();
        if (error) return {};
    }
    return {};
}

}  // namespace vorn::testing
