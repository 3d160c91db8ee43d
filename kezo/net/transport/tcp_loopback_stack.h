// tcp_loopback_stack.h - the TCP transport as a stack of the transport
// table, for the stations of one process: every station speaks through a
// TCP transport of its own (plaintext, loopback, its node in the greeting),
// so each frame between two stations crosses a real TCP connection, with
// the wire format, the reader and the connection handling of the network
// between processes. The conformance suite runs over it.
#pragma once

#include "transport.h"

namespace kezo::net {

Transport *TcpLoopbackStack();

}  // namespace kezo::net
