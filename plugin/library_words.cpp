#include "framework/library_words.h"

namespace vorn {

uint32_t SYS_MSG_DESTROY = 0;
uint32_t TraceMask = 0;

namespace trace {
// Single words read without a lock: a reader sees the old or the new value.
uint32_t Errors() { return __atomic_load_n(&TraceMask, __ATOMIC_RELAXED); }
uint32_t Detail() { return Errors() >> 1; }
uint32_t Progress() { return Errors() >> 2; }
}  // namespace trace

}  // namespace vorn
