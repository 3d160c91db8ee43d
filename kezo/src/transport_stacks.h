// transport_stacks.h - the named transports that the router can carry the
// stations' frames with, each a transport or a filter over one, made on
// first use. A new transport adds one row to the table in
// transport_stacks.cpp; the conformance suite then runs over it too.
#pragma once

#include "transport.h"

namespace kezo {

// The stack that the router starts with: the one named by the environment
// variable KEZO_TRANSPORT, else the first of the table.
Transport *StartingStack();

// Whether a call between stations of this process may go the short way,
// through the caller's slot (mailbox.h), with the stack in use: never when
// the stack carries frames some other way (over a connection), and only
// between nodes that are on the network when the stack cuts nodes off.
enum class ShortCalls : uint8_t { kNever, kAlways, kBetweenReachableNodes };
ShortCalls ShortCallsAllowed();

}  // namespace kezo
