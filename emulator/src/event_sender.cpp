// The event thread. The target driver is only ever released by the thread
// that detaches it, or, when a send is using it at that moment, by the
// sending thread once that send has returned: so a path change never waits
// for the network (a callback that closes the link from inside an event
// would otherwise wait for itself) and no driver is released under a send.
#include "event_sender.h"

#include "framework/method_slots.h"
#include "framework/release.h"
#include "kezo/harness.h"
#include "trace.h"

namespace vornapf {

EventSender::~EventSender() { Stop(); }

void EventSender::UpdateAcceptingLocked() {
    accepting_.store(target_ != nullptr && running_ && !stopping_.load(std::memory_order_relaxed),
                     std::memory_order_release);
}

void EventSender::DropQueuedLocked() {
    // Not into sending_: a send may be reading it now.
    size_t length = 0;
    while (queue_.Pop(nullptr, &length)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void EventSender::Start(KzStation *station) {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    stopping_.store(false, std::memory_order_relaxed);
    UpdateAcceptingLocked();
    thread_ = std::thread([this, station] { Run(station); });
}

void EventSender::Stop() {
    std::vector<DrvRecord *> release;
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true, std::memory_order_release);
        UpdateAcceptingLocked();
        DropQueuedLocked();
    }
    wake_.Notify();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        UpdateAcceptingLocked();
        // A post that saw the sender open just before it closed.
        DropQueuedLocked();
        DetachLocked(release);
    }
    for (DrvRecord *driver : release) vorn::Release(driver);
}

void EventSender::DetachLocked(std::vector<DrvRecord *> &release) {
    if (target_ == nullptr) return;
    if (target_ == in_flight_) {
        release_in_flight_ = true;
    } else {
        release.push_back(target_);
    }
    target_ = nullptr;
    path_set_.store(false, std::memory_order_relaxed);
    UpdateAcceptingLocked();
}

int32_t EventSender::SetPath(const char *path) {
    DrvRecord *found = nullptr;
    const int32_t status = drv_Find(path, 0, &found, 0);
    if (status != 0) return status;
    std::vector<DrvRecord *> release;
    {
        std::lock_guard lock(mutex_);
        DetachLocked(release);
        target_ = found;
        path_set_.store(true, std::memory_order_relaxed);
        UpdateAcceptingLocked();
    }
    for (DrvRecord *driver : release) vorn::Release(driver);
    return 0;
}

void EventSender::ClearPath() {
    std::vector<DrvRecord *> release;
    {
        std::lock_guard lock(mutex_);
        DetachLocked(release);
        DropQueuedLocked();
    }
    for (DrvRecord *driver : release) vorn::Release(driver);
}

void EventSender::Post(const uint8_t *event, size_t length) {
    if (!accepting_.load(std::memory_order_acquire) ||
        queue_.HoldsAtLeast(limit_.load(std::memory_order_relaxed))) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    queue_.Push(event, length);
    queued_.fetch_add(1, std::memory_order_relaxed);
    // The event thread watches the queue itself while it waits.
    wake_.NotifySleepers();
}

void EventSender::SetLimit(uint32_t limit) { limit_.store(limit, std::memory_order_relaxed); }

EventCounters EventSender::Counters() const {
    EventCounters counters;
    counters.queued = queued_.load(std::memory_order_relaxed);
    counters.sent = sent_.load(std::memory_order_relaxed);
    counters.dropped = dropped_.load(std::memory_order_relaxed);
    counters.path_set = path_set_.load(std::memory_order_relaxed);
    return counters;
}

void EventSender::Run(KzStation *station) {
    kzh_Enter(station);
    std::unique_lock lock(mutex_);
    for (;;) {
        const uint32_t seen = wake_.Epoch();
        if (stopping_.load(std::memory_order_acquire)) return;
        size_t length = 0;
        if (!queue_.Pop(sending_.data(), &length)) {
            lock.unlock();
            wake_.WaitChange(seen, [this] { return queue_.Ready(); });
            lock.lock();
            continue;
        }
        if (target_ == nullptr) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        in_flight_ = target_;
        lock.unlock();
        const int32_t status = vorn::CallSlot<&MethodTable::SysCB>(
            in_flight_, static_cast<uint32_t>(length), sending_.data());
        lock.lock();
        if (status == 0) {
            sent_.fetch_add(1, std::memory_order_relaxed);
        } else {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            TracePrint(TraceFlag(kTraceErrors), "\nVORNAPF.Event - vorn_SysCB error %d", status);
        }
        DrvRecord *used = in_flight_;
        in_flight_ = nullptr;
        if (release_in_flight_) {
            release_in_flight_ = false;
            lock.unlock();
            vorn::Release(used);
            lock.lock();
        }
    }
}

}  // namespace vornapf
