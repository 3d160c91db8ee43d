#include "pending.h"

#include <mutex>
#include <vector>

#include "kezo/harness.h"

namespace kezo {
namespace {

constexpr uint32_t kWaiting = 0;
constexpr uint32_t kSleeping = 1;
constexpr uint32_t kDone = 2;

// What the waiter needs of the answer is copied here, so that it reads this
// one line and not the frame.
struct alignas(64) Slot {
    std::atomic<uint64_t> id{0};  // 0: free, answered or withdrawn
    uint32_t state = kWaiting;    // futex word: kWaiting, kSleeping or kDone
    int32_t status = 0;
    // The station whose call this is; written before id, read after it.
    std::atomic<const PendingTable *> owner{nullptr};
    uint64_t generation = 0;  // of the last id; written by the slot's holder
    Buffer reply;
    std::unique_ptr<Frame> frame;
};
static_assert(sizeof(Slot) == 64, "a slot is one cache line");

// Every slot of the process. Chunks are added, never freed: a reply that
// arrives late, or a thread still waiting when the process exits, finds its
// slot intact.
class SlotPool {
public:
    static constexpr uint32_t kChunkSlots = 256;
    static constexpr uint32_t kChunks = 256;
    static constexpr uint64_t kIndexBits = 16;  // kChunkSlots * kChunks slots

    Slot *At(uint32_t index) const {
        Slot *chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
        return chunk != nullptr ? &chunk[index % kChunkSlots] : nullptr;
    }
    // The slot an id names: its low bits are the slot's index.
    static uint32_t IndexOf(uint64_t id) {
        return static_cast<uint32_t>(id & ((uint64_t{1} << kIndexBits) - 1));
    }
    Slot *OfId(uint64_t id) const { return id != 0 ? At(IndexOf(id)) : nullptr; }
    uint32_t Count() const { return count_.load(std::memory_order_acquire); }

    // A free slot's index; false when every slot is taken.
    bool Take(uint32_t *index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            const uint32_t count = count_.load(std::memory_order_relaxed);
            if (count == kChunkSlots * kChunks) return false;
            chunks_[count / kChunkSlots].store(new Slot[kChunkSlots], std::memory_order_release);
            free_.reserve(free_.size() + kChunkSlots);
            for (uint32_t i = kChunkSlots; i-- > 0;) free_.push_back(count + i);
            count_.store(count + kChunkSlots, std::memory_order_release);
        }
        *index = free_.back();
        free_.pop_back();
        return true;
    }
    void Give(uint32_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(index);
    }

private:
    std::atomic<Slot *> chunks_[kChunks] = {};
    std::atomic<uint32_t> count_{0};
    std::mutex mutex_;  // free_ and chunk growth: a thread's first call, borrowed slots
    std::vector<uint32_t> free_;
};

SlotPool &Pool() {
    static SlotPool *pool = new SlotPool;  // leaked on purpose, like the stations
    return *pool;
}

// The calling thread's own slot. It goes back to the pool when the thread
// ends; the index is kept in this object, which is the one its destructor
// may still read. Where thread-locals are emulated (mingw's emutls), a
// thread's variables can be gone before their destructors run and read as
// zero: `owned` is then false and the slot is left out of the pool rather
// than handed out twice.
struct Lease {
    static constexpr uint32_t kNone = UINT32_MAX;      // not taken yet
    static constexpr uint32_t kGone = UINT32_MAX - 1;  // the thread is ending
    uint32_t index = kNone;
    bool owned = false;  // index names a slot taken for this thread
    bool busy = false;   // a call of this thread holds it
    ~Lease() {
        if (owned && index < kGone) Pool().Give(index);
        owned = false;
        index = kGone;
    }
};
thread_local Lease t_lease __attribute__((tls_model("initial-exec")));
// How long this thread polls for its answers.
thread_local AdaptiveSpin t_spin __attribute__((tls_model("initial-exec")));

// Takes the slot for the one who answers it; null when the id is no longer
// registered.
Slot *Claim(uint64_t id) {
    Slot *slot = Pool().OfId(id);
    if (slot == nullptr) return nullptr;
    uint64_t expected = id;
    if (!slot->id.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return nullptr;
    return slot;
}

void Finish(Slot *slot, int32_t status, std::unique_ptr<Frame> answer) {
    slot->status = status;
    if (answer != nullptr) slot->reply = std::move(answer->bytes);
    slot->frame = std::move(answer);
    // The exchange is the answering side's last access to the slot: once the
    // waiter sees kDone it may start its next call in it. The wake only names
    // the address.
    const uint32_t before = __atomic_exchange_n(&slot->state, kDone, __ATOMIC_ACQ_REL);
    if (before == kSleeping) FutexWake(&slot->state, 1);
}

bool IsDone(const Slot *slot) { return __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE) == kDone; }

}  // namespace

int32_t PendingTable::Register(PendingCall *call) {
    Lease &lease = t_lease;
    uint32_t index = 0;
    if (!lease.busy && lease.index != Lease::kGone) {
        if (lease.index == Lease::kNone) {
            if (!Pool().Take(&lease.index)) return KZ_ERR_NOMEMORY;
            lease.owned = true;
        }
        lease.busy = true;
        index = lease.index;
        call->borrowed = false;
    } else {
        if (!Pool().Take(&index)) return KZ_ERR_NOMEMORY;
        call->borrowed = true;
    }
    Slot *slot = Pool().At(index);
    call->id = (++slot->generation << SlotPool::kIndexBits) | index;
    slot->state = kWaiting;
    slot->status = 0;
    slot->owner.store(this, std::memory_order_relaxed);
    slot->id.store(call->id, std::memory_order_release);
    call->slot = slot;
    return 0;
}

// The slot is free for the next call: the answering side is done with it.
void PendingTable::Release(PendingCall *call) {
    if (call->borrowed)
        Pool().Give(SlotPool::IndexOf(call->id));
    else
        t_lease.busy = false;
}

void PendingTable::Withdraw(PendingCall *call) {
    auto *slot = static_cast<Slot *>(call->slot);
    if (Claim(call->id) == nullptr) {
        // Answered after all (a station that went away fails every call):
        // the slot is reused only once the answer has been stored.
        while (!IsDone(slot)) CpuRelax();
        slot->reply = Buffer{};
        slot->frame.reset();
    }
    Release(call);
}

void PendingTable::Complete(std::unique_ptr<Frame> answer) {
    Slot *slot = Pool().OfId(answer->correlation);
    // A reply for a call of another station, or one long gone, is dropped.
    if (slot == nullptr || slot->owner.load(std::memory_order_acquire) != this) return;
    if (Claim(answer->correlation) == nullptr) return;  // nobody waits any more
    const int32_t status = answer->status;
    Finish(slot, status, std::move(answer));
}

void PendingTable::FailAll(int32_t status) {
    const uint32_t count = Pool().Count();
    for (uint32_t index = 0; index < count; ++index) {
        Slot *slot = Pool().At(index);
        const uint64_t id = slot->id.load(std::memory_order_acquire);
        if (id == 0 || slot->owner.load(std::memory_order_relaxed) != this) continue;
        if (Claim(id) != nullptr) Finish(slot, status, nullptr);
    }
}

int32_t PendingTable::Wait(PendingCall *call, Clock::time_point deadline) {
    auto *slot = static_cast<Slot *>(call->slot);
    auto done = [slot] { return IsDone(slot); };
    int32_t status = 0;
    if (!t_spin.Wait(done)) {
        for (;;) {
            uint32_t expected = kWaiting;
            __atomic_compare_exchange_n(&slot->state, &expected, kSleeping, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
            if (done()) break;
            if (!FutexWait(&slot->state, kSleeping, deadline)) {
                if (Claim(call->id) != nullptr) {
                    status = KZ_ERR_TIMEOUT;
                } else {
                    // The answer was claimed just now and is being stored.
                    while (!done()) CpuRelax();
                }
                break;
            }
        }
        if (status == 0) t_spin.Woke();
    }
    if (status == 0) {
        call->status = slot->status;
        call->reply = std::move(slot->reply);
        call->frame = std::move(slot->frame);
    }
    Release(call);
    return status;
}

}  // namespace kezo
