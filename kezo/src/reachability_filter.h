// reachability_filter.h - a transport that wraps another and cuts nodes off
// the network, as a test asks (kzh_StationSetReachable): frames to a node
// that is off are dropped, so that its senders time out, and connects to it
// fail. Everything else passes through unchanged.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport.h"

namespace kezo {

// Which nodes are off the network; every filter reads the same table, so a
// node stays off when a test switches transports. All nodes start on.
void SetNodeReachable(uint32_t node, bool reachable);
bool NodeReachable(uint32_t node);

class ReachabilityFilter final : public Transport {
public:
    explicit ReachabilityFilter(Transport &inner) : inner_(inner) {}

    // A dropped frame counts as sent: it left, and never arrives.
    int32_t Send(std::unique_ptr<Frame> frame) override {
        if (!NodeReachable(frame->destination)) return 0;
        return inner_.Send(std::move(frame));
    }
    int32_t Connect(uint32_t source, uint32_t destination) override {
        if (const int32_t status = inner_.Connect(source, destination)) return status;
        return NodeReachable(destination) ? 0 : KZ_ERR_UNREACHABLE;
    }

private:
    Transport &inner_;
};

}  // namespace kezo
