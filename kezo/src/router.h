// router.h - the transport that the stations use: it picks, per destination
// node, the transport that reaches that node.
//
// Every node goes through the default transport (the in-process stack of
// transport_stacks.h) unless a transport has claimed the node with SetRoute:
// a transport that reaches stations in another process routes their nodes to
// itself, and nodes of this process keep the default.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "transport.h"

namespace kezo {

class Router final : public Transport {
public:
    explicit Router(Transport *default_transport) : default_(default_transport) {}

    // Frames to node go through transport from now on; null gives the node
    // back to the default. A frame already handed to the old transport still
    // goes its way there. The transport must live as long as the process.
    void SetRoute(uint32_t node, Transport *transport);
    // The transport of every node without a route of its own; never null.
    void SetDefault(Transport *transport);

    // As Transport::Send: the picked transport's contract applies.
    int32_t Send(std::unique_ptr<Frame> frame) override;
    int32_t Connect(uint32_t source, uint32_t destination) override;

private:
    Transport *Pick(uint32_t node) const {
        Transport *routed = node < 256 ? by_node_[node].load(std::memory_order_acquire) : nullptr;
        return routed != nullptr ? routed : default_.load(std::memory_order_acquire);
    }

    std::atomic<Transport *> by_node_[256] = {};
    std::atomic<Transport *> default_;
};

// The stations' router, made on first use with the default stack. Leaked on
// purpose, like the stations.
Router &Network();

}  // namespace kezo
