// The decision after a connection's greeting: which node the peer is, and
// every reason to refuse it.
#include <gtest/gtest.h>

#include "net/peer_check.h"

namespace {

using kezo::net::GreetingError;
using kezo::net::PeerFacts;

// The arguments go by position: own node, dialed node, TLS, certificate node, greeting node. In
// the table below, a dialed node of 0 marks a connection this side accepted, and a certificate
// node of 0 means the certificate gave none.
PeerFacts Facts(uint32_t own, uint32_t expected, bool tls, uint32_t cert_node, uint8_t greeting_node,
                GreetingError error = GreetingError::None) {
    PeerFacts facts;
    facts.own_node = own;
    facts.expected_node = expected;
    facts.authenticated = tls;
    facts.certificate_node = cert_node;
    facts.greeting_error = error;
    facts.greeting.node = greeting_node;
    return facts;
}

TEST(PeerCheck, NodeComesFromTheCertificateAndEachRefusalHasItsReason) {
    struct Case {
        const char *what;
        PeerFacts facts;
        uint32_t node;
        const char *refusal;
    };
    // With TLS the certificate decides and the greeting only has to agree: certificate 1 with
    // greeting 2 is refused, and the decision's node stays 0. Without TLS the greeting's node is
    // taken, but it still may not be our own.
    const Case cases[] = {
        {"accepted, TLS", Facts(5, 0, true, 1, 1), 1, nullptr},
        {"dialed, TLS", Facts(1, 5, true, 5, 5), 5, nullptr},
        {"plaintext opt-in", Facts(1, 5, false, 0, 5), 5, nullptr},
        {"claims another's node", Facts(5, 0, true, 1, 2), 0, "other than its certificate"},
        {"certificate without node", Facts(5, 0, true, 0, 1), 0, "names no station"},
        {"claims our node", Facts(5, 0, true, 5, 5), 0, "own node"},
        {"plaintext claims our node", Facts(5, 0, false, 0, 5), 0, "own node"},
        {"not the one dialed", Facts(1, 5, true, 6, 6), 0, "not the station dialed"},
        {"bad magic", Facts(5, 0, true, 1, 1, GreetingError::BadMagic), 0, "bad magic"},
        {"bad version", Facts(5, 0, true, 1, 1, GreetingError::BadVersion), 0, "version"},
    };
    for (const Case &c : cases) {
        const auto decision = kezo::net::DecidePeer(c.facts);
        EXPECT_EQ(decision.node, c.node) << c.what;
        if (c.refusal == nullptr) {
            EXPECT_EQ(decision.refusal, nullptr) << c.what;
        } else {
            // Ends the test on null, because the next line builds a std::string from the pointer,
            // which is undefined for null.
            ASSERT_NE(decision.refusal, nullptr) << c.what;
            EXPECT_NE(std::string(decision.refusal).find(c.refusal), std::string::npos) << c.what;
        }
    }
}

}  // namespace
