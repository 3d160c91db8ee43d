// work_queue.h - the frames that wait for a station's workers.
//
// At most one idle worker polls the queue for a short while (the spinner);
// the others sleep on a futex and are woken only when work arrives while no
// one polls, or while more work waits than the busy workers can take. So a
// request that arrives within microseconds of the last one costs no wake-up,
// and idle stations burn no processor time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "spin_lock.h"
#include "transport.h"

namespace kezo {

class WorkQueue {
public:
    WorkQueue() = default;
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;
    ~WorkQueue();

    // Queues the frame; false (and the frame left with the caller) once the
    // queue has stopped.
    bool Push(std::unique_ptr<Frame> &frame);
    // The next frame; waits for one. Null once Stop has been called and the
    // caller should end. *returning tells whether the caller announced its
    // return with Returning(); Pop clears it.
    std::unique_ptr<Frame> Pop(bool *returning);
    // Called by a worker just before it sends the answer of the frame it
    // served: from now on it counts as polling, so that a client that sends
    // its next request the moment the answer arrives costs no wake-up.
    void Returning() { spinners_.fetch_add(1, std::memory_order_seq_cst); }
    // Makes every Pop return null from now on and wakes all workers.
    void Stop();
    // Takes every frame still queued (after Stop), oldest first.
    std::unique_ptr<Frame> Drain();

private:
    std::unique_ptr<Frame> TryPopLocked();
    void WakeOne();

    // What every request and every take writes shares one cache line, so a
    // round trip moves that line back and forth once.
    alignas(64) SpinLock lock_;
    Frame *head_ = nullptr;
    Frame *tail_ = nullptr;
    std::atomic<uint32_t> spinners_{0};
    // What the polling worker reads, on a line of its own (written under
    // lock_): its polling would otherwise pull the line above away from a
    // sender in the middle of its push, once for every write there.
    alignas(64) std::atomic<uint32_t> size_{0};
    // Written only when workers fall asleep, wake or stop.
    alignas(64) uint32_t sleepers_ = 0;  // under lock_
    bool stopped_ = false;               // under lock_
    std::atomic<bool> stopping_{false};
    uint32_t wake_seq_ = 0;  // futex word of the sleepers
};

}  // namespace kezo
