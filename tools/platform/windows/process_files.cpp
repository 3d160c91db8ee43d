/*
 * Finds the files of the running code through Windows module handles. ExecutableFile passes the
 * null handle, which stands for the executable, FileHolding looks up the module around an address,
 * and both leave the path to ModuleFile.
 */
#include "platform/process_files.h"

#include <windows.h>

#include <string>

namespace vorn::tool::platform {
namespace {

std::filesystem::path ModuleFile(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        // When the path does not fit, the returned length equals the buffer size, so only a
        // smaller length proves a whole path.
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(name.size() * 2);  // cut short: try again with more room
    }
}

}  // namespace

std::filesystem::path ExecutableFile() { return ModuleFile(nullptr); }

std::filesystem::path FileHolding(void (*function)()) {
    HMODULE module = nullptr;
    // The handle is borrowed: with the reference count unchanged, there is nothing to free
    // afterwards.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(function), &module))
        return {};
    return ModuleFile(module);
}

}  // namespace vorn::tool::platform
