/*
 * Blocks come from _aligned_malloc and must go back through _aligned_free, not free.
 */
#include "platform/aligned_memory.h"

#include <malloc.h>

namespace kezo::platform {

void *AlignedAlloc(std::size_t alignment, std::size_t size) {
    return _aligned_malloc(size, alignment);
}

void AlignedFree(void *block) { _aligned_free(block); }

}  // namespace kezo::platform
