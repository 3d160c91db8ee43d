// MemAlloc and MemFree, counted so that tests can assert that nothing leaked
// and that a hot path allocates nothing.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "accounting.h"
#include "entry.h"
#include "guard.h"
#include "kezo/harness.h"

namespace kezo {
namespace {
std::atomic<uint64_t> g_alloc_calls{0};
// Fresh blocks are filled with this byte, not zeros, so that code that
// forgets to initialise what it allocated shows it.
constexpr int kFreshFill = 0xA5;
}  // namespace

LiveSet &LiveBlocks() {
    static LiveSet *set = new LiveSet;
    return *set;
}

}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t MemAlloc(void **Pointer, uint32_t Size) {
    KEZO_ENTER(KZ_OP_MEM_ALLOC);
    return Guarded([&]() -> int32_t {
        g_alloc_calls.fetch_add(1, std::memory_order_relaxed);
        if (Pointer == nullptr) return KZ_ERR_PARAM;
        *Pointer = nullptr;
        if (Size == 0) return KZ_ERR_PARAM;
        void *block = std::malloc(Size);
        if (block == nullptr) return KZ_ERR_NOMEMORY;
        std::memset(block, kFreshFill, Size);
        // Memory that runs out in the accounting gives the block back.
        try {
            LiveBlocks().Add(block);
        } catch (...) {
            std::free(block);
            throw;
        }
        *Pointer = block;
        return 0;
    });
}

int32_t MemFree(void *Pointer, uint32_t Size) {
    KEZO_ENTER(KZ_OP_MEM_FREE);
    return Guarded([&]() -> int32_t {
        (void)Size;  // the block's own size is known; the argument is advisory
        if (Pointer == nullptr || !LiveBlocks().Remove(Pointer)) return KZ_ERR_PARAM;
        std::free(Pointer);
        return 0;
    });
}

uint32_t kzh_LiveBlocks(void) { return LiveBlocks().Count(); }
uint64_t kzh_MemAllocCalls(void) { return g_alloc_calls.load(std::memory_order_relaxed); }

}  // extern "C"
