// event_sender.h - carries the emulator's events to the application.
//
// Events are queued by whoever produces them (the card engine, on the
// terminal's thread, a station worker or the engine's timer) and sent, in
// order, by one dedicated thread of the emulator's station as SysCB calls on
// a proxy driver of the event path. Producers never wait for the network,
// take no lock and allocate nothing: an event is copied into the queue's
// ring, and the thread is woken without a system call when it is polling.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "event_queue.h"
#include "framework/records.h"
#include "wake_signal.h"

struct KzStation;

namespace vornapf {

struct EventCounters {
    uint32_t queued = 0;
    uint32_t sent = 0;
    uint32_t dropped = 0;
    bool path_set = false;
};

class EventSender {
public:
    EventSender() = default;
    ~EventSender();
    EventSender(const EventSender &) = delete;
    EventSender &operator=(const EventSender &) = delete;

    // Starts the sending thread on station (it enters it for its lifetime).
    void Start(KzStation *station);
    // Ends the thread (a send in flight completes first), drops what waits,
    // and releases the event path's driver.
    void Stop();

    // Finds the driver of path on the current station and sends from now on
    // to it. 0, or drv_Find's status (the earlier path then stays).
    int32_t SetPath(const char *path);
    // No event is sent after this returns, except one already in flight.
    void ClearPath();

    // Queues one event; it is dropped (and counted) without a path, when the
    // queue holds limit events, or after Stop. One caller at a time: the
    // card engine posts with its lock held.
    void Post(const uint8_t *event, size_t length);
    void SetLimit(uint32_t limit);
    EventCounters Counters() const;

private:
    void Run(KzStation *station);
    void DetachLocked(std::vector<DrvRecord *> &release);
    // Drops what waits in the queue, counting it.
    void DropQueuedLocked();
    // Whether Post takes events, from the state below.
    void UpdateAcceptingLocked();

    // Each event passes from the producer (whoever holds the card's lock) to
    // the event thread. What each side writes for every event sits on cache
    // lines of its own, and the signal the event thread polls on another, so
    // that an event moves only the lines it must.

    // The event thread's side. The mutex guards the path, the in-flight state
    // and the thread's start and end; only the event thread takes it for each
    // event, so it is not fought over on the way of an event.
    mutable std::mutex mutex_;
    std::atomic<bool> stopping_{false};
    DrvRecord *target_ = nullptr;    // holds one reference
    DrvRecord *in_flight_ = nullptr; // the target a send is using now
    bool release_in_flight_ = false; // the path changed during that send
    bool running_ = false;
    std::atomic<uint32_t> sent_{0};
    std::atomic<uint32_t> dropped_{0};  // by either side, when an event is lost
    std::atomic<bool> path_set_{false};
    std::thread thread_;
    std::array<uint8_t, kEventMax> sending_{};  // the event thread's copy

    // The producer's side: what it reads for every event (written rarely)
    // and its count.
    alignas(64) std::atomic<uint32_t> limit_{256};
    std::atomic<bool> accepting_{false};
    std::atomic<uint32_t> queued_{0};

    alignas(64) WakeSignal wake_;  // the next command's events follow the last reply closely
    EventQueue queue_;
};

}  // namespace vornapf
