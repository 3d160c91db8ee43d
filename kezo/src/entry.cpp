// Call counts, fault injection and the call log. Counts are process-wide: a
// test names an operation by its interface number, whichever thread or
// station calls it. A fault may be scoped to the calls of one module (the
// library under test, not the emulator in the same process) or of one
// station; only calls inside its scope count towards its N.
#include "entry.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "guard.h"
#include "kezo/harness.h"
#include "platform/shared_library.h"
#include "station.h"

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
        // Where thread-locals are emulated (mingw's emutls), a thread's
        // variables can be freed before their destructors run, and the owner
        // then finds no block: it stays in the live list, still counted.
        if (block == nullptr) return;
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
    uint32_t calls_left;  // the fault fires on the call that brings it to 0
    int32_t status;
    const void *module = nullptr;  // load address of the calling module, or any
    uint32_t node = 0;             // the calling station, or any
    const void *thread = nullptr;  // the calling thread's marker, or any
};

// A per-thread address that tells threads apart for as long as they live.
const void *ThreadMarker() {
    thread_local char marker;
    return &marker;
}

// What a scoped fault compares with, found once per call and only when a
// scoped fault for the operation is pending.
struct CallSite {
    const void *caller;
    bool known = false;
    const void *module = nullptr;
    uint32_t node = 0;

    void Resolve() {
        if (known) return;
        known = true;
        module = platform::ModuleOf(caller);
        node = CurrentStation()->node;
    }
    bool InScope(const Fault &fault) {
        if (fault.thread != nullptr && fault.thread != ThreadMarker()) return false;
        if (fault.module == nullptr && fault.node == 0) return true;
        Resolve();
        return (fault.module == nullptr || fault.module == module) &&
               (fault.node == 0 || fault.node == node);
    }
};

using platform::ModuleOf;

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

int32_t FireFault(uint32_t op, const void *caller) {
    FaultList &list = Faults();
    CallSite site{caller};
    std::lock_guard<std::mutex> lock(list.mutex);
    int32_t status = 0;
    for (auto it = list.faults.begin(); it != list.faults.end();) {
        if (it->op != op || !site.InScope(*it)) {
            ++it;
            continue;
        }
        if (--it->calls_left > 0) {
            ++it;
            continue;
        }
        if (status != 0) {
            // Two faults due on the same call: the later one waits for the next.
            it->calls_left = 1;
            ++it;
            continue;
        }
        status = it->status;
        it = list.faults.erase(it);
        g_pending.fetch_sub(1, std::memory_order_relaxed);
    }
    return status;
}

// The ordered call log: off unless a test starts it.
std::atomic<bool> g_logging{false};
struct CallLog {
    std::mutex mutex;
    std::vector<KzCall> calls;
    uint32_t capacity = 0;
    uint32_t total = 0;
};
CallLog &Log() {
    static CallLog *log = new CallLog;
    return *log;
}

void LogCall(uint32_t op, const void *subject) {
    const uint32_t node = CurrentStation()->node;
    CallLog &log = Log();
    std::lock_guard<std::mutex> lock(log.mutex);
    ++log.total;
    if (log.calls.size() < log.capacity) log.calls.push_back(KzCall{op, node, subject});
}

}  // namespace

int32_t EnterOperation(uint32_t op, const void *caller, const void *subject) {
    if (op < kOperationSlots) CountCall(op);
    if (g_logging.load(std::memory_order_relaxed)) [[unlikely]]
        LogCall(op, subject);
    if (g_pending.load(std::memory_order_relaxed) == 0) [[likely]]
        return 0;
    return FireFault(op, caller);
}

}  // namespace kezo

using namespace kezo;

extern "C" {

void kzh_FailNth(uint32_t Operation, uint32_t N, int32_t Status) {
    GuardedVoid([&] {
        if (N == 0 || Status == 0) return;  // no call is the 0-th, and 0 is no failure
        FaultList &list = Faults();
        std::lock_guard<std::mutex> lock(list.mutex);
        list.faults.push_back(Fault{Operation, N, Status});
        g_pending.fetch_add(1, std::memory_order_release);
    });
}

void kzh_FailNthScoped(uint32_t Operation, uint32_t N, int32_t Status, const KzFaultScope *Scope) {
    GuardedVoid([&] {
        if (N == 0 || Status == 0) return;
        Fault fault{Operation, N, Status};
        if (Scope != nullptr) {
            fault.module = ModuleOf(Scope->Module);
            fault.node = Scope->Node;
        if ((Scope->Flags & KZ_SCOPE_THIS_THREAD) != 0) fault.thread = ThreadMarker();
            // An address in no module would scope the fault to nothing at all.
            if (Scope->Module != nullptr && fault.module == nullptr) return;
        }
        FaultList &list = Faults();
        std::lock_guard<std::mutex> lock(list.mutex);
        list.faults.push_back(fault);
        g_pending.fetch_add(1, std::memory_order_release);
    });
}

void kzh_CallLogStart(uint32_t Capacity) {
    GuardedVoid([&] {
        CallLog &log = Log();
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.calls.clear();
            log.calls.reserve(Capacity);
            log.capacity = Capacity;
            log.total = 0;
        }
        g_logging.store(Capacity != 0, std::memory_order_release);
    });
}

void kzh_CallLogStop(void) { g_logging.store(false, std::memory_order_release); }

uint32_t kzh_CallLogRead(KzCall *Calls, uint32_t Room) {
    CallLog &log = Log();
    std::lock_guard<std::mutex> lock(log.mutex);
    const uint32_t kept = static_cast<uint32_t>(log.calls.size());
    for (uint32_t i = 0; i < kept && i < Room && Calls != nullptr; ++i) Calls[i] = log.calls[i];
    return log.total;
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
