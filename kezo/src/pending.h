// pending.h - requests of one station that wait for their reply, matched by
// correlation id. The waiter spins briefly, then sleeps on a futex.
//
// Each outstanding request owns one slot (call_slot.h), whose first cache
// line holds everything the answering side writes: the id it claims with one
// compare-and-swap (which also decides between a reply and a time-out), the
// status, the futex word the waiter polls, and a short answer itself. So a
// round trip through a watching worker (mailbox.h) moves that one line to
// the answering thread and back.
//
// The slots come from one pool for the whole process, never freed, so that a
// late reply always finds memory to compare its id with. A thread keeps the
// slot of its first call for all its later ones (a synchronous caller has one
// call outstanding): registering takes no lock and writes no line that
// another caller writes, and the id (slot index and that slot's own
// generation) names the slot for the answering side. Only a thread's second
// call at the same time, or a call while the thread exits, borrows a slot
// from the pool's free list under its lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "futex.h"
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
    friend bool PostToWatcher(PendingCall *, uint32_t, Buffer *, uint32_t);
    void *slot = nullptr;
    bool borrowed = false;  // from the pool's free list, not the thread's own
    bool carried = false;   // the request went into the slot, to a watching worker
    bool one_line = false;  // carried, and on the line of the slot's id alone
};

// A station's table is the station's view of the shared pool: its calls are
// the slots that name it as their owner.
class PendingTable {
public:
    explicit PendingTable(uint32_t station_node) : node_(station_node) {}
    PendingTable(const PendingTable &) = delete;
    PendingTable &operator=(const PendingTable &) = delete;

    // Registers the call and sets its id; 0, or KZ_ERR_NOMEMORY when too
    // many requests are in flight.
    int32_t Register(PendingCall *call);
    // Withdraws a call whose request could not be sent.
    void Withdraw(PendingCall *call);
    // Stores an arriving reply or answer and wakes its waiter. A frame for no
    // call of this station (a late reply after a time-out) is dropped.
    void Complete(std::unique_ptr<Frame> answer);
    // Completes every registered call with status, when the station goes away.
    void FailAll(int32_t status);
    // Waits until the call is answered, or for `timeout` from the moment it
    // began to wait, then unregisters it. On time-out the call is withdrawn
    // first, so that a late reply cannot touch it, and KZ_ERR_TIMEOUT comes
    // back; otherwise 0. The clock is read only once the request is out,
    // while the answer is on its way, and not at all for an answer that is
    // there at the first look.
    int32_t Wait(PendingCall *call, std::chrono::milliseconds timeout);

    uint32_t Node() const { return node_; }

private:
    static void Release(PendingCall *call);

    const uint32_t node_;  // the station's
};

}  // namespace kezo
