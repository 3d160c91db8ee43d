/*
 * Matches arriving answers to the threads that wait for them, through ids that carry a slot index.
 * A call is registered before its request goes out, then ends in Wait, or in Withdraw if sending
 * failed. Complete and FailAll work from the answering side. Claim swaps a slot's id to 0, and
 * whoever wins that swap alone decides how the call ends. The lock covers the free list and
 * growth, while the slots change hands through atomics.
 */
#include "pending.h"

#include "kezo/harness.h"

namespace kezo {

PendingTable::~PendingTable() {
    for (auto &chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
}

// The low 16 bits of the id are the index: 0x50203 has index 0x0203 = 515, which is slot 3 of
// chunk 2. The result is null if that chunk was never allocated.
PendingTable::Slot *PendingTable::SlotOf(uint64_t id) const {
    const uint64_t index = id & ((uint64_t{1} << kIndexBits) - 1);
    Slot *chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[index % kChunkSlots] : nullptr;
}

int32_t PendingTable::Register(PendingCall *call) {
    std::lock_guard<SpinLock> lock(lock_);
    if (free_.empty()) {
        if (slots_ == kChunkSlots * kChunks) return KZ_ERR_NOMEMORY;
        const uint32_t chunk = slots_ / kChunkSlots;
        // Stored before slots_ grows, both under the lock, so FailAll finds no null chunk below
        // the count it reads.
        chunks_[chunk].store(new Slot[kChunkSlots], std::memory_order_release);
        // Pushed from the highest down, so that back() hands out the lowest index first.
        for (uint32_t i = kChunkSlots; i-- > 0;) free_.push_back(slots_ + i);
        slots_ += kChunkSlots;
    }
    const uint32_t index = free_.back();
    free_.pop_back();
    // The generation gives a reused slot a new id, so a late answer to its previous call fails in
    // Claim. Starting at 1, it also keeps the id of slot 0 from being 0, which means unregistered.
    call->id = (++generation_ << kIndexBits) | index;
    Slot *slot = SlotOf(call->id);
    slot->state = kWaiting;
    slot->status = 0;
    // Stored last with release order: whoever claims the id must find state and status already
    // reset.
    slot->id.store(call->id, std::memory_order_release);
    call->slot = slot;
    return 0;
}

PendingTable::Slot *PendingTable::Claim(uint64_t id) {
    Slot *slot = id != 0 ? SlotOf(id) : nullptr;
    if (slot == nullptr) return nullptr;
    uint64_t expected = id;
    if (!slot->id.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return nullptr;
    return slot;
}

void PendingTable::Recycle(uint64_t id) {
    std::lock_guard<SpinLock> lock(lock_);
    free_.push_back(static_cast<uint32_t>(id & ((uint64_t{1} << kIndexBits) - 1)));
}

void PendingTable::Withdraw(PendingCall *call) {
    if (Claim(call->id) != nullptr) Recycle(call->id);
}

void PendingTable::Finish(Slot *slot, int32_t status, std::unique_ptr<Frame> answer) {
    slot->status = status;
    if (answer != nullptr) slot->reply = std::move(answer->bytes);
    slot->frame = std::move(answer);
    // The exchange is the answering side's last access to the slot: once the
    // waiter sees kDone it recycles the slot. The wake only names the address.
    const uint32_t before = __atomic_exchange_n(&slot->state, kDone, __ATOMIC_ACQ_REL);
    if (before == kSleeping) FutexWake(&slot->state, 1);
}

void PendingTable::Complete(std::unique_ptr<Frame> answer) {
    Slot *slot = Claim(answer->correlation);
    if (slot == nullptr) return;  // nobody waits any more: the frame is dropped
    const int32_t status = answer->status;
    Finish(slot, status, std::move(answer));
}

void PendingTable::FailAll(int32_t status) {
    uint32_t slots = 0;
    {
        std::lock_guard<SpinLock> lock(lock_);
        slots = slots_;
    }
    for (uint32_t index = 0; index < slots; ++index) {
        Slot *chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
        const uint64_t id = chunk[index % kChunkSlots].id.load(std::memory_order_acquire);
        // A reply or a time-out may take the id after the load above; Claim then returns null and
        // the slot is left to the winner.
        if (Slot *slot = id != 0 ? Claim(id) : nullptr) Finish(slot, status, nullptr);
    }
}

int32_t PendingTable::Wait(PendingCall *call, Clock::time_point deadline) {
    auto *slot = static_cast<Slot *>(call->slot);
    auto done = [slot] { return __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE) == kDone; };
    int32_t status = 0;
    if (!SpinFor(done)) {
        for (;;) {
            uint32_t expected = kWaiting;
            // The result can be ignored: the exchange fails if state is kDone, which done()
            // catches, or still kSleeping after an earlier wake-up, in which case the thread
            // sleeps again.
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
    }
    if (status == 0) {
        // Seeing kDone with acquire order makes the fields that Finish wrote before its exchange
        // visible here.
        call->status = slot->status;
        call->reply = std::move(slot->reply);
        call->frame = std::move(slot->frame);
    }
    // The slot goes back only now: the answering side is done with it.
    Recycle(call->id);
    return status;
}

}  // namespace kezo
