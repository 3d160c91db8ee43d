// Call counts and fault injection. Both are process-wide: a test names an
// operation by its interface number, whichever thread or station calls it.
#include "entry.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "kezo/harness.h"

namespace kezo {
namespace {

// Interface numbers run up to 1002; one counter per possible number.
constexpr uint32_t kOperationSlots = 1024;
using CallCounts = std::array<std::atomic<uint64_t>, kOperationSlots>;

// Every thread counts its own calls in a block of its own, so that threads
// calling at the same time never write a shared cache line. Only the owner
// writes its block (a plain load and store, no locked instruction); a reader
// sums all blocks, which is exact once the calls it counts have completed.
// A block's counts move to `retired` when its thread ends; threads whose
// block could not be made, or that call while ending, count in `shared`.
struct CallBlocks {
    std::mutex mutex;
    std::vector<CallCounts *> live;
    CallCounts retired{};
    CallCounts shared{};
};

// Leaked on purpose, like the fault list below.
CallBlocks &Blocks() {
    static CallBlocks *blocks = new CallBlocks;
    return *blocks;
}

// Initial-exec: the library is loaded with the program, and the general
// model would cost a call into the dynamic linker on every operation.
thread_local CallCounts *t_calls __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool t_ending __attribute__((tls_model("initial-exec"))) = false;

struct CallBlockOwner {
    CallCounts *block = nullptr;
    ~CallBlockOwner() {
        t_ending = true;
        t_calls = nullptr;
        CallBlocks &blocks = Blocks();
        std::lock_guard<std::mutex> lock(blocks.mutex);
        for (uint32_t op = 0; op < kOperationSlots; ++op)
            blocks.retired[op].fetch_add((*block)[op].load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
        std::erase(blocks.live, block);
        delete block;
    }
};

CallCounts *MakeCallBlock() {
    if (t_ending) return nullptr;
    auto *block = new (std::nothrow) CallCounts{};
    if (block == nullptr) return nullptr;
    {
        CallBlocks &blocks = Blocks();
        std::lock_guard<std::mutex> lock(blocks.mutex);
        blocks.live.push_back(block);
    }
    thread_local CallBlockOwner owner;
    owner.block = block;
    t_calls = block;
    return block;
}

void CountCall(uint32_t op) {
    CallCounts *block = t_calls;
    if (block == nullptr && (block = MakeCallBlock()) == nullptr) {
        Blocks().shared[op].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::atomic<uint64_t> &count = (*block)[op];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The fast "is anything pending?" check, so that calls stay cheap while no
// test injects faults. Relaxed is enough: a fault injected before a call (in
// the order that the test's own synchronisation gives) is seen by it, and a
// non-zero count leads into the list's lock, which orders everything else.
std::atomic<uint32_t> g_pending{0};

struct Fault {
    uint32_t op;
    uint32_t callsLeft;  // the fault fires on the call that brings it to 0
    int32_t status;
};

struct FaultList {
    std::mutex mutex;
    std::vector<Fault> faults;
};

// Leaked on purpose: operations run on worker threads until the process ends,
// after static destructors.
FaultList &Faults() {
    static FaultList *list = new FaultList;
    return *list;
}

int32_t FireFault(uint32_t op) {
    FaultList &list = Faults();
    std::lock_guard<std::mutex> lock(list.mutex);
    int32_t status = 0;
    for (auto it = list.faults.begin(); it != list.faults.end();) {
        if (it->op != op) {
            ++it;
            continue;
        }
        if (--it->callsLeft > 0) {
            ++it;
            continue;
        }
        if (status != 0) {
            // Two faults due on the same call: the later one waits for the next.
            it->callsLeft = 1;
            ++it;
            continue;
        }
        status = it->status;
        it = list.faults.erase(it);
        g_pending.fetch_sub(1, std::memory_order_relaxed);
    }
    return status;
}

}  // namespace

int32_t EnterOperation(uint32_t op) {
    if (op < kOperationSlots) CountCall(op);
    if (g_pending.load(std::memory_order_relaxed) == 0) [[likely]]
        return 0;
    return FireFault(op);
}

}  // namespace kezo

using namespace kezo;

extern "C" {

void kzh_FailNth(uint32_t Operation, uint32_t N, int32_t Status) {
    if (N == 0 || Status == 0) return;  // no call is the 0-th, and 0 is no failure
    FaultList &list = Faults();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.faults.push_back(Fault{Operation, N, Status});
    g_pending.fetch_add(1, std::memory_order_release);
}

void kzh_FaultsClear(void) {
    FaultList &list = Faults();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.faults.clear();
    g_pending.store(0, std::memory_order_release);
}

uint32_t kzh_FaultsPending(void) { return g_pending.load(std::memory_order_acquire); }

uint64_t kzh_CallCount(uint32_t Operation) {
    if (Operation >= kOperationSlots) return 0;
    CallBlocks &blocks = Blocks();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    uint64_t total = blocks.retired[Operation].load(std::memory_order_relaxed) +
                     blocks.shared[Operation].load(std::memory_order_relaxed);
    for (const CallCounts *block : blocks.live)
        total += (*block)[Operation].load(std::memory_order_relaxed);
    return total;
}

void kzh_CallCountsReset(void) {
    CallBlocks &blocks = Blocks();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    auto clear = [](CallCounts &counts) {
        for (auto &count : counts) count.store(0, std::memory_order_relaxed);
    };
    clear(blocks.retired);
    clear(blocks.shared);
    for (CallCounts *block : blocks.live) clear(*block);
}

}  // extern "C"
