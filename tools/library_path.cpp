/*
 * Searches the disk around the running executable first, then falls back to the file that holds
 * the linked vorn_New.
 */
#include "library_path.h"

#include <filesystem>
#include <system_error>

#include "platform/process_files.h"
#include "vorn/vorn.h"

namespace vorn::tool {

std::string FindLibrary() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path exe = platform::ExecutableFile();
    if (!exe.empty()) {
        const fs::path folder = exe.parent_path();
        for (const fs::path &candidate :
             {folder / "libvorn.so", folder / ".." / "libvorn.so", folder / ".." / "lib" / "libvorn.so"}) {
            // The error_code overloads do not throw, so a candidate that cannot be examined counts
            // as absent.
            if (fs::exists(candidate, error)) return fs::weakly_canonical(candidate, error).string();
        }
    }
    return platform::FileHolding(reinterpret_cast<void (*)()>(&vorn_New)).string();
}

}  // namespace vorn::tool
