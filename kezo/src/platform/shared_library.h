// shared_library.h - loading plug-ins and application files at run time.
#pragma once

#include <string>

namespace kezo::platform {

// What LibrarySymbol returns: cast it to the function's own type.
using LibraryFunction = void (*)();

// Loads a library with every reference resolved at once and its symbols kept
// to itself; nullptr when it cannot be loaded.
void *LibraryOpen(const char *path);
// Why the calling thread's latest LibraryOpen failed, in the system's words;
// empty when the system does not say.
std::string LibraryError();
// The function a loaded library exports under name; nullptr if none.
LibraryFunction LibrarySymbol(void *library, const char *name);
// Unloads it; false when the system refuses.
bool LibraryClose(void *library);

// The load address of the executable or library that holds address; nullptr
// when none does.
const void *ModuleOf(const void *address);

}  // namespace kezo::platform
