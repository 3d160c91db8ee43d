// plugin.h - plug-in start and stop of the library.
#pragma once

#include <cstdint>

namespace vorn {

// Copies the framework's system constants that the reported ConfigLevel
// admits; SYS_MSG_DESTROY is among them. Used by every start of a copy of
// the library's classes (the plug-in's, the emulator's).
void SysConfigSnapshot();

enum class LibraryReason { ProcessAttach, ProcessDetach, ThreadAttach, ThreadDetach };
// The operating system's load and unload notifications; always succeeds.
int32_t LibraryNotify(LibraryReason reason);

}  // namespace vorn
