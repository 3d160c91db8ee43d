// net_handshake_harness.h - the rules of a connection's start, checked on
// arbitrary input by the net_handshake fuzzer and by the tests that replay
// its inputs: the greeting decoder, the node read from a peer's certificate
// and the decision on the peer.
// Input: flags (bit 0: TLS authenticated, bit 1: this side dialed), own node,
// dialed node, the 8 greeting bytes, then the peer's certificate (DER).
#pragma once

#include <openssl/x509.h>

#include <string>

#include "net/identity.h"
#include "net/peer_check.h"
#include "net/wire.h"

namespace vorn::fuzzing {

inline std::string RunHandshakeInput(const uint8_t *data, size_t size) {
    if (size < 3 + kezo::net::kGreetingSize) return {};
    kezo::net::PeerFacts facts;
    facts.authenticated = (data[0] & 1) != 0;
    facts.own_node = data[1] == 0 ? 1 : data[1];
    facts.expected_node = (data[0] & 2) != 0 ? data[2] : 0;
    facts.greeting_error = kezo::net::DecodeGreeting(data + 3, &facts.greeting);
    const uint8_t *der = data + 3 + kezo::net::kGreetingSize;
    const long der_length = static_cast<long>(size - 3 - kezo::net::kGreetingSize);
    X509 *certificate = d2i_X509(nullptr, &der, der_length);
    facts.certificate_node = kezo::net::NodeOfCertificate(certificate);
    X509_free(certificate);
    if (facts.certificate_node > 255) return "certificate node out of range";

    const kezo::net::PeerDecision decision = kezo::net::DecidePeer(facts);
    if ((decision.node == 0) != (decision.refusal != nullptr)) return "neither accepted nor refused";
    if (decision.node == 0) return {};
    if (facts.greeting_error != kezo::net::GreetingError::None) return "accepted a bad greeting";
    if (decision.node == facts.own_node) return "accepted a peer claiming this station's node";
    if (facts.authenticated && decision.node != facts.certificate_node)
        return "node not taken from the certificate";
    if (facts.expected_node != 0 && decision.node != facts.expected_node) return "accepted another station";
    return {};
}

}  // namespace vorn::fuzzing
