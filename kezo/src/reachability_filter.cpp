#include "reachability_filter.h"

namespace kezo {
namespace {

// Kept as "off" so that the zero-initialised table means every node is on.
std::atomic<bool> g_off[256] = {};

}  // namespace

void SetNodeReachable(uint32_t node, bool reachable) {
    if (node < 256) g_off[node].store(!reachable, std::memory_order_release);
}

bool NodeReachable(uint32_t node) {
    return node >= 256 || !g_off[node].load(std::memory_order_acquire);
}

}  // namespace kezo
