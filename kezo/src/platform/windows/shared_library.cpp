/*
 * Loads libraries, finds their functions and maps addresses to modules through the Win32 loader;
 * LibraryError turns the thread's last error code into text.
 */
#include "platform/shared_library.h"

#include <windows.h>

namespace kezo::platform {

void *LibraryOpen(const char *path) { return LoadLibraryA(path); }

std::string LibraryError() {
    // Read first, since later system calls may overwrite the thread's code.
    const DWORD code = GetLastError();
    if (code == 0) return {};
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    // The text is copied before LocalFree releases the buffer FormatMessageA allocated; when no
    // text is found, code 126 gives "error 126".
    std::string why = length != 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return why;
}

LibraryFunction LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<LibraryFunction>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool LibraryClose(void *library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

const void *ModuleOf(const void *address) {
    // A module's handle is its load address.
    HMODULE module = nullptr;
    // The unchanged-refcount flag takes no reference, so the handle needs no FreeLibrary.
    if (address == nullptr ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

}  // namespace kezo::platform
