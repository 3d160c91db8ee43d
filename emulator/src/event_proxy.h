// event_proxy.h - the emulator's own proxy class, through which it reaches
// the application's event path, and the framework words the emulator reads
// for itself at its start. The class's code is the protocol library's; what
// it remembers is the emulator's, so the emulator and the library keep no
// state in common even in one process.
#pragma once

#include <cstdint>

#include "framework/records.h"

namespace vornapf {

// Reads the framework's destroy message code (sys_ConfigGet); called at every
// start, before anything is created.
void ReadFrameworkWords();
// The destroy code read at the last start; 0 before the first.
uint32_t DestroyCode();
// Whether Code is the destroy message; never while the code is unknown (0),
// so that a message that is no destroy frees nothing.
inline bool IsDestroyMessage(uint32_t Code) {
    const uint32_t destroy = DestroyCode();
    return destroy != 0 && Code == destroy;
}

// Registers and unregisters the proxy class on the current station.
int32_t EventProxyClassRegister();
void EventProxyClassUnregister();

}  // namespace vornapf
