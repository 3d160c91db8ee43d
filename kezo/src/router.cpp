/*
 * Forwards frames and connection requests to the transport that serves the destination node.
 * Routes can change while other threads send, without a lock: the release stores here pair with
 * the acquire loads in Pick.
 */
#include "router.h"

#include "kezo/harness.h"
#include "transport_stacks.h"

namespace kezo {

void Router::SetRoute(uint32_t node, Transport *transport) {
    if (node < 256) by_node_[node].store(transport, std::memory_order_release);
}

void Router::SetDefault(Transport *transport) {
    if (transport != nullptr) default_.store(transport, std::memory_order_release);
}

int32_t Router::Send(std::unique_ptr<Frame> frame) {
    if (frame->destination > 255) return KZ_ERR_NOSTATION;
    // Pick reads the destination before Send's parameter takes over the frame.
    return Pick(frame->destination)->Send(std::move(frame));
}

int32_t Router::Connect(uint32_t source, uint32_t destination) {
    if (destination > 255) return KZ_ERR_NOSTATION;
    return Pick(destination)->Connect(source, destination);
}

Router &Network() {
    static Router *router = new Router(StartingStack());
    return *router;
}

}  // namespace kezo
