// The load and unload notifications on Windows: DllMain, which the C
// runtime's DLL entry point calls after the DLL's static constructors on
// attach and before its static destructors on detach. The library has no
// constructor or destructor of its own for them, so each runs once.
#include <windows.h>

#include "plugin/plugin.h"

namespace vorn {

// Referenced by the start, as on ELF systems.
extern const int kLoadNotificationsLinked = 1;

}  // namespace vorn

namespace {

// The reason of each Windows notification.
vorn::LibraryReason ReasonOf(DWORD reason) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: return vorn::LibraryReason::ProcessAttach;
    case DLL_PROCESS_DETACH: return vorn::LibraryReason::ProcessDetach;
    case DLL_THREAD_ATTACH: return vorn::LibraryReason::ThreadAttach;
    default: return vorn::LibraryReason::ThreadDetach;
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    vorn::LibraryNotify(ReasonOf(reason));
    return TRUE;
}
