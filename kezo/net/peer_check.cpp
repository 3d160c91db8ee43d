/*
 * Decides, from facts gathered beforehand and without any I/O, which node a connection speaks for.
 * The tests run in order and the first that fails gives the reason.
 */
#include "peer_check.h"

namespace kezo::net {
namespace {
// Only the pointer is kept, so the text must outlive the decision, as string literals do.
PeerDecision Refuse(const char *why) { return PeerDecision{0, why}; }
}  // namespace

PeerDecision DecidePeer(const PeerFacts &facts) {
    if (facts.greeting_error != GreetingError::None) return Refuse(GreetingErrorText(facts.greeting_error));
    uint32_t node = facts.greeting.node;
    if (facts.authenticated) {
        if (facts.certificate_node == 0) return Refuse("peer certificate names no station");
        if (facts.greeting.node != facts.certificate_node)
            return Refuse("peer claims a node other than its certificate's");
        node = facts.certificate_node;
    }
    if (node == facts.own_node) return Refuse("peer claims this station's own node");
    // For example, dialing 6 and reaching 7 is refused, while an accepted connection skips this
    // test.
    if (facts.expected_node != 0 && node != facts.expected_node)
        return Refuse("peer is not the station dialed");
    return PeerDecision{node, nullptr};
}

}  // namespace kezo::net
