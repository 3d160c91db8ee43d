// thread_id.h - the system's number for the calling thread.
#pragma once

#include <cstdint>

namespace kezo::platform {

// Never 0 for a running thread. It asks the system each time: callers that
// need it often keep it in a thread-local.
uint32_t SystemThreadId();

}  // namespace kezo::platform
