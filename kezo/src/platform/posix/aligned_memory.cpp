/*
 * Aligned blocks come from the C heap, so plain free takes them back.
 */
#include "platform/aligned_memory.h"

#include <cstdlib>

namespace kezo::platform {

void *AlignedAlloc(std::size_t alignment, std::size_t size) {
    return std::aligned_alloc(alignment, size);
}

void AlignedFree(void *block) { std::free(block); }

}  // namespace kezo::platform
