/*
 * Gets the calling thread's id from Win32, where it is a DWORD.
 */
#include "platform/thread_id.h"

#include <windows.h>

namespace kezo::platform {

uint32_t SystemThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

}  // namespace kezo::platform
