// call_slot.h - the slot in which a call waits for its answer, and the pool
// of every slot of the process (pending.h describes how calls use them).
//
// A slot is three cache lines. The first holds everything that both sides
// write on every call: the id that the answering side claims with one
// compare-and-swap (which also decides between an answer and a time-out),
// the status, the futex word the waiter polls, the mailbox word through
// which a watching worker takes requests (mailbox.h), and the first bytes
// of a request or answer carried in the slot itself. The second holds the
// rest of those bytes, which only a longer message touches; the third what
// only the holder or the frame path uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "futex.h"
#include "transport.h"

namespace kezo {

class PendingTable;

namespace slot {

constexpr uint32_t kWaiting = 0;
constexpr uint32_t kSleeping = 1;
constexpr uint32_t kDone = 2;

// The bytes of a request or answer that travel in the slot itself.
constexpr uint32_t kCarriedBytes = 88;

// How the answer came, in Slot::length once the slot is done.
constexpr uint32_t kAnswerCarried = 1u << 31;  // the low bits: that many bytes in `carried`
constexpr uint32_t kAnswerInBuffer = 1u << 30;  // in `reply`, with its own length
constexpr uint32_t kAnswerCountMask = kAnswerInBuffer - 1;

}  // namespace slot

struct alignas(64) Slot {
    // First line.
    std::atomic<uint64_t> id{0};   // 0: free, answered or withdrawn
    std::atomic<uint64_t> box{0};  // the mailbox word (mailbox.cpp)
    // The station whose call this is; written before id, read after it.
    std::atomic<const PendingTable *> owner{nullptr};
    uint32_t state = slot::kWaiting;  // futex word: kWaiting, kSleeping or kDone
    int32_t status = 0;
    // A carried request's length, then how its answer came (kAnswer*).
    uint32_t length = 0;
    uint32_t room = 0;  // a carried request's room for the handler
    uint8_t carried[slot::kCarriedBytes] = {};  // 24 bytes here, 64 in the second line

    // Third line.
    uint64_t generation = 0;  // of the last id; written by the slot's holder
    Buffer reply;             // the answer's bytes; a carried call's own buffer
    std::unique_ptr<Frame> frame;
};
static_assert(sizeof(Slot) == 192, "a slot is three cache lines");
static_assert(offsetof(Slot, carried) == 40, "the first carried bytes share the first line");
static_assert(offsetof(Slot, generation) == 128, "what the answering side rarely touches has a line of its own");

// Every slot of the process. Chunks are added, never freed: a reply that
// arrives late, a worker still watching a slot, or a thread still waiting
// when the process exits, finds its slot intact.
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
    bool Take(uint32_t *index);
    void Give(uint32_t index);

private:
    std::atomic<Slot *> chunks_[kChunks] = {};
    std::atomic<uint32_t> count_{0};
    std::mutex mutex_;  // free_ and chunk growth: a thread's first call, borrowed slots
    std::vector<uint32_t> free_;
};

SlotPool &Pool();

// Takes the slot for the one who answers call id: true when the id was
// still registered, and so nobody else answers it any more.
inline bool ClaimSlot(Slot *slot, uint64_t id) {
    if (slot == nullptr || id == 0) return false;
    uint64_t expected = id;
    return slot->id.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

// The answering side's last access to a claimed slot: once the waiter sees
// kDone it may start its next call in it. The wake only names the address.
inline void PublishAnswer(Slot *slot) {
    const uint32_t before = __atomic_exchange_n(&slot->state, slot::kDone, __ATOMIC_ACQ_REL);
    if (before == slot::kSleeping) FutexWake(&slot->state, 1);
}

inline bool IsDone(const Slot *slot) {
    return __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE) == slot::kDone;
}

}  // namespace kezo
