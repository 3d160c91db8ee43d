// peer_check.h - whether a connection that has just started may carry
// frames, and for which peer node: the decision after the TLS handshake and
// the greeting, kept apart from the sockets so that it can be tested and
// fuzzed on its own.
#pragma once

#include <cstdint>

#include "wire.h"

namespace kezo::net {

struct PeerFacts {
    uint32_t own_node = 0;
    uint32_t expected_node = 0;     // the node this side dialed; 0 when it accepted
    bool authenticated = false;    // TLS verified the peer's certificate chain
    uint32_t certificate_node = 0;  // the node its certificate names; 0: none
    GreetingError greeting_error = GreetingError::None;
    Greeting greeting;
};

struct PeerDecision {
    uint32_t node = 0;              // the peer's node; 0 when refused
    const char *refusal = nullptr;  // why, when refused
};

// With TLS the node is the certificate's; the greeting must agree with it.
// Without TLS (the plaintext loopback opt-in) it is the greeting's.
PeerDecision DecidePeer(const PeerFacts &facts);

}  // namespace kezo::net
