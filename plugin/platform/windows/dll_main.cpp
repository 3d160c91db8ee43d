// The load and unload notifications on Windows: DllMain, which the C
// runtime's DLL entry point calls after the DLL's static constructors on
// attach and before its static destructors on detach. A program that links
// the library's archive gets no DllMain call: there a static object stands
// in, and only there, so that each notification runs once.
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

// Whether this code is part of the program itself rather than of a DLL.
bool InProgram() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&InProgram), &module);
    return module == GetModuleHandleA(nullptr);
}

struct ProgramNotifications {
    ProgramNotifications() {
        if (InProgram()) vorn::LibraryNotify(vorn::LibraryReason::ProcessAttach);
    }
    ~ProgramNotifications() {
        if (InProgram()) vorn::LibraryNotify(vorn::LibraryReason::ProcessDetach);
    }
};
ProgramNotifications g_program_notifications;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // The process is ending (not an unload): its other threads are already
    // gone, wherever they were, so a delivery they ran never returns and the
    // unbounded wait for it would never end. The system frees everything.
    // (The DLL's entry point, kezo/src/platform/windows/dll_entry.cpp, does
    // not pass this notification on at all; a DLL linked without it still
    // must not wait here.)
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
    vorn::LibraryNotify(ReasonOf(reason));
    return TRUE;
}
