// work_queue.h - the frames that wait for a station's workers.
//
// Senders push onto an inbox word with one compare-and-swap and take no
// lock: many callers of one station share nothing but that word, and a
// synchronous call moves its cache line once to the worker and once back.
// Workers take the whole inbox at once, in arrival order, under a lock that
// only workers use; frames beyond the first wait in that order for the next
// take.
//
// A worker that has just answered polls the inbox for a while, since its
// client is likely to send again at once; an idle worker polls only while no
// worker is serving or polling. The others sleep on a futex and are woken only when
// work arrives while no one polls, or while more work waits than the busy
// workers can take. So a request that arrives within microseconds of the
// last one costs no wake-up, and idle stations burn no processor time.
//
// A worker that takes a request from the slot it watches (mailbox.h) stays
// counted as a poller while it runs it, so that the call writes none of the
// lines that every worker of the station shares. Instead it marks itself
// busy on a line of its own, which only a sender that finds no free poller
// reads: a request queued while every poller is busy wakes a sleeper, as it
// would if they had counted themselves out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "spin_lock.h"
#include "transport.h"

namespace kezo {

struct Watch;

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
    // return with Returning(); Pop clears it. While it polls, the worker
    // also looks at the slot it watches (mailbox.h): a request posted there
    // comes back as a frame of its own, and the watch ends before the worker
    // takes a frame of the queue or sleeps. With frames queued, a watching
    // worker first serves its caller a few times more, if it calls again at
    // once, and wakes a sleeper for the frames meanwhile.
    std::unique_ptr<Frame> Pop(bool *returning, Watch *watch);
    // Called by a worker just before it sends the answer of the frame it
    // served: from now on it counts as polling, so that a client that sends
    // its next request the moment the answer arrives costs no wake-up.
    void Returning();
    // The most workers whose requests taken from slots run without touching
    // the shared counts; any further worker counts itself as for a frame.
    static constexpr unsigned kSeats = 8;
    // The calling worker's seat, taken at its first call here or in Pop:
    // 0 to kSeats - 1, or -1 when every seat is taken.
    int SeatIndex();

    // Makes every Pop return null and every Push fail from now on, and wakes
    // all workers.
    void Stop();
    // Takes every frame still queued (after Stop), oldest first.
    std::unique_ptr<Frame> Drain();

private:
    std::unique_ptr<Frame> Take();
    // The oldest taken frame, or null; under take_lock_.
    std::unique_ptr<Frame> TakeReadyLocked();
    bool HasWork() const;
    // Wakes a sleeper when work waits that no polling worker will see.
    void HandOn();
    void WakeOne();
    // Whether a sender should wake a sleeper for the work it queued: some
    // sleep, and every worker counted as polling runs a request instead.
    bool NoFreePoller() const;
    // This worker's seat, taken at its first Pop; null when all are taken.
    struct Seat;
    Seat *SeatOfThisWorker();
    // Takes a request posted to the watched slot without touching the
    // shared counts; the caller still counts as polling.
    std::unique_ptr<Frame> ServePosted(std::unique_ptr<Frame> frame, Seat *seat, bool *returning);

    // What a sender writes and reads: the inbox (newest first) and the counts
    // that tell it whether to wake a worker. The workers write the counts
    // only while they hold this line anyway (just after a take, just before
    // an answer), so a round trip moves it to the worker and back once.
    alignas(64) std::atomic<Frame *> inbox_{nullptr};
    std::atomic<uint32_t> spinners_{0};
    std::atomic<uint32_t> sleepers_{0};
    // Workers that took a frame and have not yet announced their return: an
    // idle worker does not poll while one of them is about to, so that the
    // link stays with the worker whose cache holds what its calls touch.
    std::atomic<uint32_t> serving_{0};
    uint32_t wake_seq_ = 0;  // futex word of the sleepers
    std::atomic<bool> stopping_{false};

    // The workers' side: frames taken from the inbox, oldest first.
    alignas(64) SpinLock take_lock_;
    Frame *ready_head_ = nullptr;  // under take_lock_
    Frame *ready_tail_ = nullptr;  // under take_lock_
    std::atomic<bool> ready_{false};  // ready_head_ != nullptr, for the pollers

    // Each worker's own line: whether it runs a request taken from its
    // slot while counted as polling. Written by that worker only.
    struct alignas(64) Seat {
        std::atomic<bool> busy{false};
    };
    alignas(64) Seat seats_[kSeats];
    std::atomic<uint32_t> seated_{0};
};

}  // namespace kezo
