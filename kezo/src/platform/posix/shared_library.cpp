/*
 * Wraps the dl functions for loading libraries, looking up symbols and finding the module behind
 * an address.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace kezo::platform {

void *LibraryOpen(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

std::string LibraryError() {
    // dlerror clears the message it returns, so a second call in a row yields an empty string.
    const char *why = dlerror();
    return why != nullptr ? why : "";
}

LibraryFunction LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<LibraryFunction>(dlsym(library, name));
}

bool LibraryClose(void *library) { return dlclose(library) == 0; }

const void *ModuleOf(const void *address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

}  // namespace kezo::platform
