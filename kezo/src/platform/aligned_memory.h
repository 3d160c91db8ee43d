// aligned_memory.h - memory blocks with a stated alignment, and their release.
//
// Systems disagree on how such a block is given back (free on one,
// _aligned_free on another), so the pair lives here together.
#pragma once

#include <cstddef>

namespace kezo::platform {

// alignment is a power of two and size a multiple of it; nullptr when no
// memory is left.
void *AlignedAlloc(std::size_t alignment, std::size_t size);
// Gives back a block from AlignedAlloc; nullptr is ignored.
void AlignedFree(void *block);

}  // namespace kezo::platform
