// The load and unload notifications on ELF systems: the library's
// constructor and destructor, which the dynamic loader runs at load and
// unload (and a program linking the library's archive at its start and end).
#include "plugin/plugin.h"

namespace vorn {

// Referenced by the start, so that every binary holding the start holds these
// notifications too, including programs that link the library's archive.
extern const int kLoadNotificationsLinked = 1;

namespace {

__attribute__((constructor)) void OnLibraryLoad() { LibraryNotify(LibraryReason::ProcessAttach); }

__attribute__((destructor)) void OnLibraryUnload() {
    LibraryNotify(LibraryReason::ProcessDetach);
}

}  // namespace

}  // namespace vorn
