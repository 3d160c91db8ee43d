/*
 * Gets the calling thread's kernel id by a direct gettid system call.
 */
#include "platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kezo::platform {

uint32_t SystemThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace kezo::platform
