#include "library_path.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "vorn/vorn.h"

namespace vorn::tool {

std::string FindLibrary() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path folder = exe.parent_path();
        for (const fs::path &candidate :
             {folder / "libvorn.so", folder / ".." / "libvorn.so", folder / ".." / "lib" / "libvorn.so"}) {
            if (fs::exists(candidate, error)) return fs::weakly_canonical(candidate, error).string();
        }
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&vorn_New), &info) != 0 && info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return {};
}

}  // namespace vorn::tool
