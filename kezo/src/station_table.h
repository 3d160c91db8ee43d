// station_table.h - the stations of this process by node number, and the
// sink through which every transport delivers frames to them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "transport.h"

struct KzStation;

namespace kezo {

// Lookups take no lock: a sender reads the station pointer and hands its
// frame over, and the replier does the same in the other direction, so no
// cache line is shared between them on the hot path. A destroyed station's
// record is kept (retired, never freed), so a pointer read just before the
// destroy stays safe to use: its queue refuses the frame.
class StationTable final : public FrameSink {
public:
    // False when the node is taken.
    bool Insert(KzStation *station);
    // False when the station is not in the table. The record is retired, not
    // freed.
    bool Remove(KzStation *station);
    KzStation *Find(uint32_t node) const {
        return node < 256 ? by_node_[node].load(std::memory_order_acquire) : nullptr;
    }

    int32_t Receive(std::unique_ptr<Frame> frame) override;
    bool Hosts(uint32_t node) const override { return Find(node) != nullptr; }

private:
    std::mutex mutex_;  // Insert and Remove
    std::atomic<KzStation *> by_node_[256] = {};
    std::vector<KzStation *> retired_;
};

// Leaked on purpose, like the home station.
StationTable &Stations();

}  // namespace kezo
