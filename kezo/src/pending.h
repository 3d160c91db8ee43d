// pending.h - requests of one station that wait for their reply, matched by
// correlation id. The waiter spins briefly, then sleeps on a futex.
//
// Each outstanding request owns one slot, a cache line that holds everything
// the answering side writes: the id it claims with one compare-and-swap
// (which also decides between a reply and a time-out), the status, the
// answer and the futex word the waiter polls. So a round trip moves that one
// line to the answering thread and back, and the two threads share no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "futex.h"
#include "spin_lock.h"
#include "transport.h"

namespace kezo {

class PendingTable;

// One outstanding request, as the waiting thread holds it.
struct PendingCall {
    uint64_t id = 0;
    int32_t status = 0;  // the answer's status, once Wait returned 0
    Buffer reply;        // the answer's bytes
    // The answer's frame, handed to the waiting thread so that it reuses the
    // frame it allocated itself; its fields need not be read. Null when the
    // station went away.
    std::unique_ptr<Frame> frame;

private:
    friend class PendingTable;
    void *slot = nullptr;
};

class PendingTable {
public:
    PendingTable() = default;
    PendingTable(const PendingTable &) = delete;
    PendingTable &operator=(const PendingTable &) = delete;
    ~PendingTable();

    // Registers the call and sets its id; 0, or KZ_ERR_NOMEMORY when too
    // many requests are in flight.
    int32_t Register(PendingCall *call);
    // Withdraws a call whose request could not be sent.
    void Withdraw(PendingCall *call);
    // Stores an arriving reply or answer and wakes its waiter. A frame for no
    // registered call (a late reply after a time-out) is dropped.
    void Complete(std::unique_ptr<Frame> answer);
    // Completes every registered call with status, when the station goes away.
    void FailAll(int32_t status);
    // Waits until the call is answered or the deadline has passed, then
    // unregisters it. On time-out the call is withdrawn first, so that a late
    // reply cannot touch it, and KZ_ERR_TIMEOUT comes back; otherwise 0.
    int32_t Wait(PendingCall *call, Clock::time_point deadline);

private:
    // What the waiter needs of the answer is copied here, so that it reads
    // this one line and not the frame.
    struct alignas(64) Slot {
        std::atomic<uint64_t> id{0};  // 0: free, answered or withdrawn
        uint32_t state = 0;           // futex word: kWaiting, kSleeping or kDone
        int32_t status = 0;
        Buffer reply;
        std::unique_ptr<Frame> frame;
    };
    static constexpr uint32_t kWaiting = 0;
    static constexpr uint32_t kSleeping = 1;
    static constexpr uint32_t kDone = 2;
    static constexpr uint32_t kChunkSlots = 256;
    static constexpr uint32_t kChunks = 256;
    static constexpr uint64_t kIndexBits = 16;  // kChunkSlots * kChunks slots

    Slot *SlotOf(uint64_t id) const;
    // Takes the slot for the one who answers it; null when the id is no
    // longer registered.
    Slot *Claim(uint64_t id);
    void Recycle(uint64_t id);
    static void Finish(Slot *slot, int32_t status, std::unique_ptr<Frame> answer);

    std::atomic<Slot *> chunks_[kChunks] = {};
    SpinLock lock_;  // the senders' side: free slots and chunk growth
    std::vector<uint32_t> free_;
    uint32_t slots_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace kezo
