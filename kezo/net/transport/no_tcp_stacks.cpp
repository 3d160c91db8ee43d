// A build without the network between processes has no TCP stacks.
#include "tcp_stacks.h"

namespace kezo {

Transport *TcpStack() { return nullptr; }
Transport *TcpStackReachability() { return nullptr; }

}  // namespace kezo
