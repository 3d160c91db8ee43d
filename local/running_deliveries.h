// running_deliveries.h - how many calls of the framework or of an application
// are running inside the library's delivery code right now.
//
// A stop that unregisters the classes, and above all an unload that unmaps
// the library's code, must not overtake a delivery whose callback is still
// running on another thread: the callback returns into this code. Every
// delivery (SysCB on either road, and each network request the dispatcher
// handles) is counted while it runs, and the stop waits for the count.
#pragma once

#include <cstdint>

namespace vorn::local {

// Counts one delivery on the calling thread for its lifetime.
class RunningDelivery {
public:
    RunningDelivery();
    ~RunningDelivery();
    RunningDelivery(const RunningDelivery &) = delete;
    RunningDelivery &operator=(const RunningDelivery &) = delete;
};

// Waits until no delivery runs on another thread than the caller's (one of
// the caller's own is running it, and would never end). True once none runs;
// false when one still runs after Milliseconds.
bool AwaitOtherDeliveries(uint32_t Milliseconds);
// The same without a bound, for the unload: the code must stay mapped for as
// long as a callback may return into it.
void AwaitOtherDeliveriesUnbounded();

}  // namespace vorn::local
