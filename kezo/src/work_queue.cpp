#include "work_queue.h"

#include <climits>

#include "futex.h"

namespace kezo {

WorkQueue::~WorkQueue() {
    while (Drain() != nullptr) {
    }
}

void WorkQueue::WakeOne() {
    __atomic_fetch_add(&wake_seq_, 1, __ATOMIC_RELEASE);
    FutexWake(&wake_seq_, 1);
}

bool WorkQueue::Push(std::unique_ptr<Frame> &frame) {
    bool wake = false;
    {
        std::lock_guard<SpinLock> lock(lock_);
        if (stopped_) return false;
        Frame *raw = frame.release();
        raw->next = nullptr;
        if (tail_ != nullptr)
            tail_->next = raw;
        else
            head_ = raw;
        tail_ = raw;
        size_.fetch_add(1, std::memory_order_release);
        // A poller takes its frame and stops counting as poller in one step
        // under this lock, so a poller counted here will see this frame.
        wake = sleepers_ != 0 && spinners_.load(std::memory_order_seq_cst) == 0;
    }
    if (wake) WakeOne();
    return true;
}

std::unique_ptr<Frame> WorkQueue::TryPopLocked() {
    Frame *raw = head_;
    if (raw == nullptr) return nullptr;
    head_ = raw->next;
    if (head_ == nullptr) tail_ = nullptr;
    raw->next = nullptr;
    size_.fetch_sub(1, std::memory_order_relaxed);
    return std::unique_ptr<Frame>(raw);
}

std::unique_ptr<Frame> WorkQueue::Pop(bool *returning) {
    bool polling = *returning;  // counted in spinners_ already
    *returning = false;
    for (;;) {
        {
            std::lock_guard<SpinLock> lock(lock_);
            std::unique_ptr<Frame> frame = stopped_ ? nullptr : TryPopLocked();
            if (frame != nullptr || stopped_) {
                if (polling) spinners_.fetch_sub(1, std::memory_order_seq_cst);
                // More work waits than this worker takes: hand it to a sleeper,
                // so a handler that blocks cannot hold up the rest.
                if (head_ != nullptr && sleepers_ != 0 && spinners_.load() == 0) WakeOne();
                return frame;
            }
        }
        // One idle worker polls; a worker back from serving polls as well,
        // since its client is likely to send again at once.
        if (!polling) {
            polling = spinners_.fetch_add(1, std::memory_order_seq_cst) == 0;
            if (!polling) spinners_.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (polling) {
            const bool arrived = SpinFor([this] {
                return size_.load(std::memory_order_acquire) != 0 ||
                       stopping_.load(std::memory_order_acquire);
            });
            if (arrived) continue;  // taken under the lock, still counted as poller
            spinners_.fetch_sub(1, std::memory_order_seq_cst);
            polling = false;
        }
        uint32_t seq = 0;
        {
            std::lock_guard<SpinLock> lock(lock_);
            if (stopped_) return nullptr;
            if (auto frame = TryPopLocked()) {
                if (head_ != nullptr && sleepers_ != 0 && spinners_.load() == 0) WakeOne();
                return frame;
            }
            seq = __atomic_load_n(&wake_seq_, __ATOMIC_ACQUIRE);
            ++sleepers_;
        }
        FutexWait(&wake_seq_, seq, Clock::time_point::max());
        std::lock_guard<SpinLock> lock(lock_);
        --sleepers_;
    }
}

void WorkQueue::Stop() {
    {
        std::lock_guard<SpinLock> lock(lock_);
        stopped_ = true;
    }
    stopping_.store(true, std::memory_order_release);
    __atomic_fetch_add(&wake_seq_, 1, __ATOMIC_RELEASE);
    FutexWake(&wake_seq_, INT_MAX);
}

std::unique_ptr<Frame> WorkQueue::Drain() {
    std::lock_guard<SpinLock> lock(lock_);
    return TryPopLocked();
}

}  // namespace kezo
