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

}  // namespace kezo
