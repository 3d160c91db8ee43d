#include "platform/processors.h"

#include <thread>

namespace kezo::platform {

// The processors of the system; a process restricted to fewer is not told
// apart here.
unsigned UsableProcessors() {
    const unsigned online = std::thread::hardware_concurrency();
    return online != 0 ? online : 1;
}

}  // namespace kezo::platform
