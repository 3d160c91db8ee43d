// call_slot.h - the slot in which a call waits for its answer, and the pool
// of every slot of the process (pending.h describes how calls use them).
//
// A slot has three parts, each on cache lines of its own, so that each
// side of a call writes its own lines in one go and the waiting side's
// polling never takes a line that the other side is still writing:
//  - the request (two lines): the id that the answering side claims with
//    one compare-and-swap (which also decides between an answer and a
//    time-out), the mailbox word through which a watching worker takes
//    requests (mailbox.h), and a short request itself. The caller writes
//    it; a worker only takes the request and claims the id.
//  - the answer (two lines): the futex word the waiter polls, the status
//    and a short answer itself, written once per call by the answering side.
//  - what only the holder or the frame path uses.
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

// The bytes of a request or answer that travel in the slot itself.
constexpr uint32_t kCarriedRequest = 96;
constexpr uint32_t kCarriedAnswer = 116;
// How many of them share the line of the word that the other side polls.
constexpr uint32_t kRequestOnFirstLine = 32;
constexpr uint32_t kAnswerOnFirstLine = 52;

// How the answer came, in Slot::answer_length.
constexpr uint32_t kAnswerCarried = 1u << 31;   // the low bits: that many bytes in `answer`
constexpr uint32_t kAnswerInBuffer = 1u << 30;  // in `reply`, with its own length
constexpr uint32_t kAnswerCountMask = kAnswerInBuffer - 1;

// Slot::done: the turn of the call last answered in the slot (the low bits
// of its id's generation), and whether a waiter sleeps on the word.
constexpr uint32_t kSleeper = 1u << 31;
constexpr uint32_t kTurnMask = kSleeper - 1;
constexpr int kIndexBits = 16;  // of an id: the slot's index; the rest is its generation
inline uint32_t TurnOf(uint64_t id) { return static_cast<uint32_t>(id >> kIndexBits) & kTurnMask; }

}  // namespace slot

struct alignas(64) Slot {
    // The request.
    std::atomic<uint64_t> id{0};   // 0: free, answered or withdrawn
    std::atomic<uint64_t> box{0};  // the mailbox word (mailbox.cpp)
    // The station whose call this is; written before id, read after it.
    std::atomic<const PendingTable *> owner{nullptr};
    uint32_t length = 0;  // a carried request's
    uint32_t room = 0;    // a carried request's room for the handler
    uint8_t request[slot::kCarriedRequest] = {};

    // The answer.
    alignas(64) uint32_t done = 0;  // futex word
    int32_t status = 0;
    uint32_t answer_length = 0;  // how it came: kAnswer*, or 0 for no bytes
    uint8_t answer[slot::kCarriedAnswer] = {};

    // The holder's and the frame path's.
    alignas(64) uint64_t generation = 0;  // of the last id; written by the slot's holder
    Buffer reply;                         // the answer's bytes; a carried call's own buffer
    std::unique_ptr<Frame> frame;
};
static_assert(offsetof(Slot, request) + slot::kRequestOnFirstLine == 64, "a short request shares the id's line");
static_assert(offsetof(Slot, answer) + slot::kAnswerOnFirstLine == 192, "a short answer shares the futex word's line");
static_assert(offsetof(Slot, done) == 128, "the answer starts a line of its own");
static_assert(offsetof(Slot, generation) == 256, "what the answering side rarely touches has a line of its own");
static_assert(sizeof(Slot) == 320, "a slot is five cache lines");

// Every slot of the process. Chunks are added, never freed: a reply that
// arrives late, a worker still watching a slot, or a thread still waiting
// when the process exits, finds its slot intact.
class SlotPool {
public:
    static constexpr uint32_t kChunkSlots = 256;
    static constexpr uint32_t kChunks = 256;
    static constexpr uint64_t kIndexBits = slot::kIndexBits;  // kChunkSlots * kChunks slots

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

// The answering side's last access to the slot it claimed for call id:
// once the waiter sees the call's turn it may start its next call in the
// slot. The wake only names the address.
inline void PublishAnswer(Slot *slot, uint64_t id) {
    const uint32_t before = __atomic_exchange_n(&slot->done, slot::TurnOf(id), __ATOMIC_ACQ_REL);
    if ((before & slot::kSleeper) != 0) FutexWake(&slot->done, 1);
}

inline bool IsAnswered(const Slot *slot, uint64_t id) {
    return (__atomic_load_n(&slot->done, __ATOMIC_ACQUIRE) & slot::kTurnMask) == slot::TurnOf(id);
}

}  // namespace kezo
