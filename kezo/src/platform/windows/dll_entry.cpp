// The entry point of each of this build's DLLs (Kezomain.dll, VORN.dll,
// libvornapf.dll; cmake/VornWindows.cmake links them with it): the C
// runtime's own, except when the process ends.
//
// When the process ends, ExitProcess has already killed every other thread,
// wherever it was, before the DLLs hear of it: a thread that was ending may
// have died holding a lock of the threads library linked into the DLL (the
// lock of its thread-specific keys, taken while a thread's key destructors
// run). The C runtime's part of the notification would then run the DLL's
// static destructors, one of which deletes such a key and waits for that lock
// forever. So the ending process gets nothing from these DLLs: no static
// destructor, no DllMain; the system takes back their memory and handles.
// An unload (FreeLibrary) goes through the C runtime as ever.
#include <windows.h>

// The C runtime's entry point of a DLL (mingw-w64's crtdll.c).
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI VornDllEntry(HANDLE module, DWORD reason, LPVOID reserved) {
    // A non-null reserved word on detach: the process is ending.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
    return DllMainCRTStartup(module, reason, reserved);
}
