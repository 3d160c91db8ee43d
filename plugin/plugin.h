// plugin.h - plug-in start and stop of the library.
#pragma once

#include <cstdint>

namespace vorn {

// Copies the framework's system constants that the reported ConfigLevel
// admits; SYS_MSG_DESTROY is among them. Used by every start of a copy of
// the library's classes (the plug-in's, the emulator's).
void SysConfigSnapshot();
// The copy of the constant at that byte offset of SysConfigRecord; 0 for an
// offset outside the two groups and for a constant never copied.
uint32_t SysConfigCopy(uint32_t ByteOffset);
// Forgets every copy, SYS_MSG_DESTROY too: the state at load, which no stop
// returns to. The load notification runs it, so that a process that sends
// the unload and load notifications again starts as one that has just loaded
// the plug-in.
void SysConfigForget();

enum class LibraryReason { ProcessAttach, ProcessDetach, ThreadAttach, ThreadDetach };
// The operating system's load and unload notifications; always succeeds.
// Attach readies the start lock and puts back the words that are 0 at load
// (the system constants' copies, the numbers of the unnamed local and proxy
// drivers, TraceMask); detach forces one complete stop if the plug-in is
// still started, then deletes the lock.
int32_t LibraryNotify(LibraryReason reason);

}  // namespace vorn
