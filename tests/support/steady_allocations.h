// steady_allocations.h - what an operation repeated in a loop allocates, in
// the whole process, once it has reached its steady state.
//
// A station's worker sets up its own bookkeeping on the first request it
// serves, and which worker serves is the scheduler's choice, so a first
// allocation can still fall into any count; a cost per operation falls into
// every one. So the operation first runs until two batches in a row
// allocated nothing, and is then counted in windows, of which one of at most
// a few must allocate nothing at all.
#pragma once

#include <cstdint>
#include <string>

#include "kezo/harness.h"
#include "support/counted_new.h"

namespace vorn::testing {

struct SteadyAllocations {
    bool steady = false;  // two batches in a row allocated nothing
    uint64_t news = 0;    // operator new calls in the last window counted
    uint64_t mem_allocs = 0;  // MemAlloc calls in it
    std::string windows;  // new+MemAlloc of each window that allocated
};

// run(n) performs the operation n times.
template <typename Run>
SteadyAllocations CountSteadyAllocations(Run run, int window = 500) {
    constexpr int kBatch = 50;
    constexpr int kBatchesMax = 200;
    constexpr int kWindowsMax = 4;
    SteadyAllocations counted;
    int quiet = 0;
    for (int batch = 0; batch < kBatchesMax && quiet < 2; ++batch) {
        const uint64_t before = CountedNews();
        run(kBatch);
        quiet = CountedNews() == before ? quiet + 1 : 0;
    }
    counted.steady = quiet == 2;
    for (int i = 0; i < kWindowsMax; ++i) {
        const uint64_t news = CountedNews();
        const uint64_t mem_allocs = kzh_MemAllocCalls();
        run(window);
        counted.news = CountedNews() - news;
        counted.mem_allocs = kzh_MemAllocCalls() - mem_allocs;
        if (counted.news == 0 && counted.mem_allocs == 0) break;
        counted.windows += " " + std::to_string(counted.news) + "+" + std::to_string(counted.mem_allocs);
    }
    return counted;
}

}  // namespace vorn::testing
