/*
 * Asks Linux which files the running code came from: the /proc/self/exe link names the executable,
 * and dladdr names the object containing a function's address. Either gives an empty path on
 * failure.
 */
#include "platform/process_files.h"

#include <dlfcn.h>

#include <system_error>

namespace vorn::tool::platform {

std::filesystem::path ExecutableFile() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe;
}

std::filesystem::path FileHolding(void (*function)()) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(function), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
    return {};
}

}  // namespace vorn::tool::platform
