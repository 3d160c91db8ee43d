#include "peer_check.h"

namespace kezo::net {
namespace {
PeerDecision Refuse(const char *why) { return PeerDecision{0, why}; }
}  // namespace

PeerDecision DecidePeer(const PeerFacts &facts) {
    if (facts.greetingError != GreetingError::None) return Refuse(GreetingErrorText(facts.greetingError));
    uint32_t node = facts.greeting.node;
    if (facts.authenticated) {
        if (facts.certificateNode == 0) return Refuse("peer certificate names no station");
        if (facts.greeting.node != facts.certificateNode)
            return Refuse("peer claims a node other than its certificate's");
        node = facts.certificateNode;
    }
    if (node == facts.ownNode) return Refuse("peer claims this station's own node");
    if (facts.expectedNode != 0 && node != facts.expectedNode)
        return Refuse("peer is not the station dialed");
    return PeerDecision{node, nullptr};
}

}  // namespace kezo::net
