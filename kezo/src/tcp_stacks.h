// tcp_stacks.h - the rows of the transport table that carry frames over TCP
// connections within this process (kezo/net): "tcp", and "tcp+reachability"
// behind the reachability filter. Null in a build without the network
// between processes.
#pragma once

#include "transport.h"

namespace kezo {

Transport *TcpStack();
Transport *TcpStackReachability();

}  // namespace kezo
