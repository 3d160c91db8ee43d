// Call counts and fault injection. Both are process-wide: a test names an
// operation by its interface number, whichever thread or station calls it.
#include "entry.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "kezo/harness.h"

namespace kezo {
namespace {

// Interface numbers run up to 1002; one counter per possible number keeps the
// hot path to a single relaxed increment.
constexpr uint32_t kOperationSlots = 1024;
std::array<std::atomic<uint64_t>, kOperationSlots> g_calls{};

// The fast "is anything pending?" check, so that calls stay cheap while no
// test injects faults.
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
    if (op < kOperationSlots) g_calls[op].fetch_add(1, std::memory_order_relaxed);
    if (g_pending.load(std::memory_order_acquire) == 0) return 0;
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
    return Operation < kOperationSlots ? g_calls[Operation].load(std::memory_order_relaxed) : 0;
}

void kzh_CallCountsReset(void) {
    for (auto &count : g_calls) count.store(0, std::memory_order_relaxed);
}

}  // extern "C"
