// fresh_library.h - tests that start as in a process that has just loaded
// the library.
#pragma once

#include "plugin/plugin.h"

namespace vorn::testing {

// Sends the unload and load notifications: the start lock is made anew, and
// every process-wide word that is 0 at load (the system constants' copies,
// the numbers of the unnamed drivers, TraceMask) is 0 again, whatever an
// earlier test of the same process left in it. The plug-in must be stopped.
inline void ReloadLibrary() {
    LibraryNotify(LibraryReason::ProcessDetach);
    LibraryNotify(LibraryReason::ProcessAttach);
}

}  // namespace vorn::testing
