/*
 * Hands out the loopback TCP stack, bare or behind one reachability filter made on first use.
 */
#include "tcp_stacks.h"

#include "reachability_filter.h"
#include "tcp_loopback_stack.h"

namespace kezo {

Transport *TcpStack() { return net::TcpLoopbackStack(); }

Transport *TcpStackReachability() {
    static Transport *transport = new ReachabilityFilter(*net::TcpLoopbackStack());
    return transport;
}

}  // namespace kezo
