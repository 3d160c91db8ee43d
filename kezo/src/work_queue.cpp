#include "work_queue.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>

#include "futex.h"
#include "mailbox.h"

namespace kezo {
namespace {

// How long this worker polls for frames.
thread_local AdaptiveSpin t_spin __attribute__((tls_model("initial-exec")));
// This worker took a frame and counts in serving_ until it returns.
thread_local bool t_serving __attribute__((tls_model("initial-exec"))) = false;
// This worker's seat in its station's queue (a thread serves one station);
// t_seated once it asked for one, whether it got one or not.
thread_local void *t_seat __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool t_seated __attribute__((tls_model("initial-exec"))) = false;
// Requests this worker took from its watched slot while frames waited, since
// it last turned to them.
thread_local uint32_t t_posted_in_row __attribute__((tls_model("initial-exec"))) = 0;
// This worker kept its watch while frames waited, and woke a sleeper for them.
thread_local bool t_frames_deferred __attribute__((tls_model("initial-exec"))) = false;

// With more callers on a link than the station has workers, every caller
// that no worker watches sends frames. A worker that dropped its watch as
// soon as a frame waited would turn every call into a frame, and the link
// would carry no more than its queue. So a watching worker serves its
// caller up to this many times in a row while frames wait, and waits this
// long for the caller's next request, before it turns to them.
constexpr uint32_t kPostedPerFrame = 32;
constexpr std::chrono::nanoseconds kFramesWaitForPost{1000};

// The inbox of a stopped queue: never a frame's address, never dereferenced.
Frame *Closed() { return reinterpret_cast<Frame *>(uintptr_t{1}); }

bool HoldsFrames(const Frame *inbox) { return inbox != nullptr && inbox != Closed(); }

// The inbox's frames run newest first; the oldest comes first after this.
Frame *Reversed(Frame *list) {
    Frame *reversed = nullptr;
    while (list != nullptr) {
        Frame *next = list->next;
        list->next = reversed;
        reversed = list;
        list = next;
    }
    return reversed;
}

}  // namespace

WorkQueue::~WorkQueue() {
    Frame *list = inbox_.exchange(Closed(), std::memory_order_acquire);
    // Only a queue that never stopped still holds frames of its own here.
    while (HoldsFrames(list)) {
        Frame *next = list->next;
        delete list;
        list = next;
    }
    while (Drain() != nullptr) {
    }
}

void WorkQueue::WakeOne() {
    __atomic_fetch_add(&wake_seq_, 1, __ATOMIC_RELEASE);
    FutexWake(&wake_seq_, 1);
}

bool WorkQueue::Push(std::unique_ptr<Frame> &frame) {
    Frame *raw = frame.get();
    Frame *head = inbox_.load(std::memory_order_relaxed);
    do {
        if (head == Closed()) return false;
        raw->next = head;
    } while (!inbox_.compare_exchange_weak(head, raw, std::memory_order_seq_cst,
                                           std::memory_order_relaxed));
    frame.release();
    // Against a worker that stops polling, falls asleep or marks itself busy:
    // it says so first and looks at the inbox after, so one of the two sees
    // the other.
    if (NoFreePoller()) WakeOne();
    return true;
}

bool WorkQueue::NoFreePoller() const {
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return false;
    const uint32_t pollers = spinners_.load(std::memory_order_seq_cst);
    if (pollers == 0) return true;
    // Pollers that run a request taken from their slot; their lines are
    // read only here, by a sender that found sleepers and pollers both.
    uint32_t busy = 0;
    const uint32_t seated = seated_.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < seated; ++i) busy += seats_[i].busy.load(std::memory_order_seq_cst);
    return busy >= pollers;
}

WorkQueue::Seat *WorkQueue::SeatOfThisWorker() {
    if (!t_seated) {
        t_seated = true;
        uint32_t seated = seated_.load(std::memory_order_relaxed);
        while (seated < kSeats && !seated_.compare_exchange_weak(seated, seated + 1, std::memory_order_acq_rel)) {
        }
        t_seat = seated < kSeats ? &seats_[seated] : nullptr;
    }
    return static_cast<Seat *>(t_seat);
}

int WorkQueue::SeatIndex() {
    const Seat *seat = SeatOfThisWorker();
    return seat != nullptr ? static_cast<int>(seat - seats_) : -1;
}

std::unique_ptr<Frame> WorkQueue::ServePosted(std::unique_ptr<Frame> frame, Seat *seat, bool *returning) {
    seat->busy.store(true, std::memory_order_seq_cst);
    // Work queued before the mark, while this worker still looked free,
    // goes to a sleeper now: the request may take long.
    HandOn();
    *returning = true;  // counted as polling throughout
    return frame;
}

std::unique_ptr<Frame> WorkQueue::Take() {
    // Every worker looks here after every request it served: with nothing
    // queued, the look reads the lines the others read too, and leaves the
    // take lock's line where it is.
    if (!HoldsFrames(inbox_.load(std::memory_order_acquire)) && !ready_.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<SpinLock> lock(take_lock_);
    if (ready_head_ == nullptr) {
        Frame *list = inbox_.load(std::memory_order_acquire);
        while (HoldsFrames(list) &&
               !inbox_.compare_exchange_weak(list, nullptr, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        }
        if (!HoldsFrames(list)) return nullptr;
        // The worker answers in the frame: fetch its line for writing at
        // once, instead of shared now and exclusively again for the answer.
        __builtin_prefetch(list, 1);
        ready_tail_ = list;  // the newest
        ready_head_ = Reversed(list);
    }
    std::unique_ptr<Frame> frame = TakeReadyLocked();
    // Likewise the bytes, in which the handler forms its reply.
    if (frame->bytes.data != nullptr) __builtin_prefetch(frame->bytes.data.get(), 1);
    return frame;
}

std::unique_ptr<Frame> WorkQueue::TakeReadyLocked() {
    Frame *raw = ready_head_;
    if (raw == nullptr) return nullptr;
    ready_head_ = raw->next;
    if (ready_head_ == nullptr) ready_tail_ = nullptr;
    raw->next = nullptr;
    ready_.store(ready_head_ != nullptr, std::memory_order_seq_cst);
    return std::unique_ptr<Frame>(raw);
}

bool WorkQueue::HasWork() const {
    return HoldsFrames(inbox_.load(std::memory_order_seq_cst)) ||
           ready_.load(std::memory_order_seq_cst);
}

void WorkQueue::HandOn() {
    if (HasWork() && NoFreePoller()) WakeOne();
}

void WorkQueue::Returning() {
    spinners_.fetch_add(1, std::memory_order_seq_cst);
    if (t_serving) serving_.fetch_sub(1, std::memory_order_relaxed);
    t_serving = false;
}

std::unique_ptr<Frame> WorkQueue::Pop(bool *returning, Watch *watch) {
    bool polling = *returning;  // counted in spinners_ already
    // A worker back from serving is the one that polls: its client is likely
    // to send again at once, and what the next request touches is warm in its
    // cache. An idle worker polls only while no such worker does, nor one
    // that serves and will.
    const bool returned = *returning;
    *returning = false;
    Seat *const seat = SeatOfThisWorker();
    if (seat != nullptr && seat->busy.load(std::memory_order_relaxed))
        seat->busy.store(false, std::memory_order_release);
    if (t_serving) {  // served a frame that needed no answer
        serving_.fetch_sub(1, std::memory_order_relaxed);
        t_serving = false;
    }
    // From the queue or from the watched slot, a request taken is counted
    // as served until its answer.
    auto serve = [&](std::unique_ptr<Frame> frame) {
        serving_.fetch_add(1, std::memory_order_relaxed);
        t_serving = true;
        if (polling) spinners_.fetch_sub(1, std::memory_order_seq_cst);
        // More work waits than this worker takes, or arrived while it
        // still counted as poller: hand it to a sleeper, so that a
        // handler that blocks cannot hold up the rest.
        HandOn();
        return frame;
    };
    for (;;) {
        if (stopping_.load(std::memory_order_acquire)) {
            if (polling) spinners_.fetch_sub(1, std::memory_order_seq_cst);
            return nullptr;
        }
        if (watch->Active() && WatchPosted(*watch)) {
            if (auto frame = TakePosted(watch)) {
                ++t_posted_in_row;
                if (polling && seat != nullptr) return ServePosted(std::move(frame), seat, returning);
                return serve(std::move(frame));
            }
        }
        if (!HasWork()) {
            t_posted_in_row = 0;
            t_frames_deferred = false;
        } else {
            // With one processor the caller cannot post while this worker
            // waits for it.
            if (watch->Active() && t_posted_in_row < kPostedPerFrame && MostSpin().count() != 0) {
                // A sleeper takes the frames meanwhile, once for each time
                // they come.
                if (!t_frames_deferred && sleepers_.load(std::memory_order_seq_cst) != 0) WakeOne();
                t_frames_deferred = true;
                if (AwaitPost(*watch, kFramesWaitForPost) && WatchPosted(*watch)) continue;
            }
            // The watch ends before the worker turns to other work; a
            // request posted to it meanwhile goes first. Ending it before
            // the take, not after, leaves a taken frame nothing to wait for:
            // no other worker finds it taken and put back in turn.
            if (!StopWatch(watch)) continue;
            t_posted_in_row = 0;
            if (auto frame = Take()) return serve(std::move(frame));
        }
        if (watch->Active() && WatchChanged(*watch) && !WatchPosted(*watch))
            watch->slot = nullptr;  // another worker watches it now
        if (!polling && serving_.load(std::memory_order_relaxed) == 0) {
            polling = spinners_.fetch_add(1, std::memory_order_seq_cst) == 0;
            if (!polling) spinners_.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (polling) {
            const bool arrived = t_spin.Wait([this, returned, watch] {
                return inbox_.load(std::memory_order_acquire) != nullptr ||
                       ready_.load(std::memory_order_acquire) ||
                       stopping_.load(std::memory_order_acquire) ||
                       (!returned && spinners_.load(std::memory_order_relaxed) > 1) ||
                       (watch->Active() && WatchChangedFetching(*watch));
            });
            if (arrived && (returned || watch->Active() || HasWork() ||
                            stopping_.load(std::memory_order_acquire)))
                continue;  // taken above, still counted as poller
            spinners_.fetch_sub(1, std::memory_order_seq_cst);
            polling = false;
        }
        // A worker that sleeps watches nothing: a request posted to it would
        // wait for its time-out.
        if (!StopWatch(watch)) continue;
        // A push after the count sees this sleeper and wakes it; one before
        // it is seen here.
        const uint32_t seq = __atomic_load_n(&wake_seq_, __ATOMIC_ACQUIRE);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (!HasWork() && !stopping_.load(std::memory_order_seq_cst))
            FutexWait(&wake_seq_, seq, Clock::time_point::max());
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        t_spin.Woke();
    }
}

void WorkQueue::Stop() {
    Frame *list = inbox_.exchange(Closed(), std::memory_order_acq_rel);
    if (HoldsFrames(list)) {
        std::lock_guard<SpinLock> lock(take_lock_);
        Frame *oldest = Reversed(list);
        if (ready_tail_ != nullptr)
            ready_tail_->next = oldest;
        else
            ready_head_ = oldest;
        ready_tail_ = list;
        ready_.store(true, std::memory_order_seq_cst);
    }
    stopping_.store(true, std::memory_order_seq_cst);
    __atomic_fetch_add(&wake_seq_, 1, __ATOMIC_RELEASE);
    FutexWake(&wake_seq_, INT_MAX);
}

std::unique_ptr<Frame> WorkQueue::Drain() {
    std::lock_guard<SpinLock> lock(take_lock_);
    return TakeReadyLocked();
}

}  // namespace kezo
