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

void EventSender::Start(KzStation *station) {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this, station] { Run(station); });
}

void EventSender::Stop() {
    std::vector<DrvRecord *> release;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        counters_.dropped += static_cast<uint32_t>(queue_.size());
        queue_.clear();
    }
    wake_.Notify();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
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
    counters_.path_set = false;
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
        counters_.path_set = true;
    }
    for (DrvRecord *driver : release) vorn::Release(driver);
    return 0;
}

void EventSender::ClearPath() {
    std::vector<DrvRecord *> release;
    {
        std::lock_guard lock(mutex_);
        DetachLocked(release);
        counters_.dropped += static_cast<uint32_t>(queue_.size());
        queue_.clear();
    }
    for (DrvRecord *driver : release) vorn::Release(driver);
}

void EventSender::Post(std::vector<uint8_t> event) {
    {
        std::lock_guard lock(mutex_);
        if (target_ == nullptr || stopping_ || !running_ || queue_.size() >= limit_) {
            ++counters_.dropped;
            return;
        }
        queue_.push_back(std::move(event));
        ++counters_.queued;
    }
    wake_.Notify();
}

void EventSender::SetLimit(uint32_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
}

EventCounters EventSender::Counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

void EventSender::Run(KzStation *station) {
    kzh_Enter(station);
    std::unique_lock lock(mutex_);
    for (;;) {
        const uint32_t seen = wake_.Epoch();
        if (stopping_) return;
        if (queue_.empty()) {
            lock.unlock();
            wake_.WaitChange(seen);
            lock.lock();
            continue;
        }
        std::vector<uint8_t> event = std::move(queue_.front());
        queue_.pop_front();
        if (target_ == nullptr) {
            ++counters_.dropped;
            continue;
        }
        in_flight_ = target_;
        lock.unlock();
        const int32_t status =
            vorn::CallSlot<&MethodTable::SysCB>(in_flight_, static_cast<uint32_t>(event.size()),
                                                event.data());
        lock.lock();
        if (status == 0) {
            ++counters_.sent;
        } else {
            ++counters_.dropped;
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
