// failing_allocation.h - makes one allocation of the calling thread fail, the
// way memory that runs out does: operator new throws std::bad_alloc and its
// nothrow form returns null. The test program replaces the global forms, so
// this reaches every shared object of the process, the stand-in's and the
// emulator's included. Other threads allocate as usual.
#pragma once

#include <cstdint>

namespace vorn::testing {

// The calling thread's allocations after the first `succeeding` fail, one
// only, until AllocationsSucceed.
void FailAllocationAfter(uint32_t succeeding);
// Ends the failing and tells whether an allocation failed meanwhile.
bool AllocationsSucceed();

}  // namespace vorn::testing
