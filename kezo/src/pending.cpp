#include "pending.h"

#include <cstring>

#include "call_slot.h"
#include "kezo/harness.h"
#include "mailbox.h"

namespace kezo {

bool SlotPool::Take(uint32_t *index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A slot given back while a request that its caller gave up on still
    // waits in it for a watching worker is passed over until that worker has
    // taken it: taken later, the request would carry the next holder's call
    // id, and its answer would answer that call.
    for (size_t looked = 0, given = free_.size(); looked < given; ++looked) {
        const uint32_t candidate = free_.back();
        free_.pop_back();
        if (!HoldsCarriedRequest(At(candidate))) {
            *index = candidate;
            return true;
        }
        free_.insert(free_.begin(), candidate);
    }
    const uint32_t count = count_.load(std::memory_order_relaxed);
    if (count == kChunkSlots * kChunks) return false;
    chunks_[count / kChunkSlots].store(new Slot[kChunkSlots], std::memory_order_release);
    free_.reserve(free_.size() + kChunkSlots);
    for (uint32_t i = kChunkSlots; i-- > 0;) free_.push_back(count + i);
    count_.store(count + kChunkSlots, std::memory_order_release);
    *index = free_.back();
    free_.pop_back();
    return true;
}

void SlotPool::Give(uint32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(index);
}

SlotPool &Pool() {
    static SlotPool *pool = new SlotPool;  // leaked on purpose, like the stations
    return *pool;
}

namespace {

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

// Takes the slot named by id for the one who answers it; null when the id is
// no longer registered.
Slot *Claim(uint64_t id) {
    Slot *slot = Pool().OfId(id);
    return ClaimSlot(slot, id) ? slot : nullptr;
}

void Finish(Slot *slot, uint64_t id, int32_t status, std::unique_ptr<Frame> answer) {
    slot->status = status;
    if (answer != nullptr) {
        slot->reply = std::move(answer->bytes);
        slot->answer_length = slot::kAnswerInBuffer;
    } else {
        slot->answer_length = 0;
    }
    slot->frame = std::move(answer);
    PublishAnswer(slot, id);
}

}  // namespace

int32_t PendingTable::Register(PendingCall *call) {
    Lease &lease = t_lease;
    uint32_t index = 0;
    // A request this thread left in its slot, timed out before a worker took
    // it, may still be taken and answered: the slot waits for that first.
    if (!lease.busy && lease.index != Lease::kGone &&
        (lease.index == Lease::kNone || !HoldsCarriedRequest(Pool().At(lease.index)))) {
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
    call->carried = false;
    call->one_line = false;
    // Written only when it changes: the line is the one the worker reads.
    if (slot->owner.load(std::memory_order_relaxed) != this) slot->owner.store(this, std::memory_order_relaxed);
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
        while (!IsAnswered(slot, call->id)) CpuRelax();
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
    const uint64_t id = answer->correlation;
    Finish(slot, id, status, std::move(answer));
}

void PendingTable::FailAll(int32_t status) {
    const uint32_t count = Pool().Count();
    for (uint32_t index = 0; index < count; ++index) {
        Slot *slot = Pool().At(index);
        const uint64_t id = slot->id.load(std::memory_order_acquire);
        if (id == 0 || slot->owner.load(std::memory_order_relaxed) != this) continue;
        if (Claim(id) != nullptr) Finish(slot, id, status, nullptr);
    }
}

int32_t PendingTable::Wait(PendingCall *call, std::chrono::milliseconds timeout) {
    auto *slot = static_cast<Slot *>(call->slot);
    const uint64_t id = call->id;
    // While polling, the line on which a longer answer goes on is fetched
    // too, so that an answer which spans two lines arrives in the time of one.
    auto done = [slot, id] {
        __builtin_prefetch(slot->answer + slot::kAnswerOnFirstLine);
        return IsAnswered(slot, id);
    };
    int32_t status = 0;
    if (!t_spin.Wait(done)) {
        const Clock::time_point deadline = t_spin.StartedAt() + timeout;
        for (;;) {
            uint32_t seen = __atomic_load_n(&slot->done, __ATOMIC_ACQUIRE);
            if ((seen & slot::kTurnMask) == slot::TurnOf(id)) break;
            if ((seen & slot::kSleeper) == 0) {
                if (!__atomic_compare_exchange_n(&slot->done, &seen, seen | slot::kSleeper, false,
                                                 __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                    continue;
                seen |= slot::kSleeper;
            }
            if (!FutexWait(&slot->done, seen, deadline)) {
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
        const uint32_t how = slot->answer_length;
        if ((how & slot::kAnswerCarried) != 0) {
            // A carried call's buffer came back through the slot; the answer
            // is in the slot itself.
            const uint32_t count = how & slot::kAnswerCountMask;
            if (count != 0) std::memcpy(call->reply.data.get(), slot->answer, count);
            call->reply.length = count;
        } else if (how == 0) {
            call->reply.length = 0;  // no answer bytes: the station went away
        }
        // The watcher wrote the id's line last, and this thread's next call
        // writes it first: fetched for writing now, the line is on its way
        // while this answer goes back up to the caller. Only after a request
        // that fitted that line: after one that spanned two, the next call
        // came back about 100 ns later in our measurements, not sooner.
        if (call->one_line) __builtin_prefetch(&slot->id, 1);
    }
    Release(call);
    return status;
}

}  // namespace kezo
