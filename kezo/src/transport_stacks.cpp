#include "guard.h"
#include "transport_stacks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "inprocess_transport.h"
#include "kezo/harness.h"
#include "reachability_filter.h"
#include "router.h"
#include "station_table.h"
#include "tcp_stacks.h"

namespace kezo {
namespace {

Transport *InProcess() {
    static Transport *transport = new InProcessTransport(Stations());
    return transport;
}

Transport *InProcessReachability() {
    // Wraps the same instance that InProcess() returns, so both in-process rows share one
    // transport.
    static Transport *transport = new ReachabilityFilter(*InProcess());
    return transport;
}

struct Stack {
    const char *name;
    bool reachability;  // kzh_StationSetReachable takes effect
    bool in_process;    // frames are handed over in this process
    Transport *(*make)();
};

// The first row is the default.
constexpr Stack kStacks[] = {
    {"inprocess+reachability", true, true, &InProcessReachability},
    {"inprocess", false, true, &InProcess},
    {"tcp+reachability", true, false, &TcpStackReachability},
    {"tcp", false, false, &TcpStack},
};
constexpr uint32_t kStackCount = sizeof kStacks / sizeof kStacks[0];

const Stack *FindStack(const char *name) {
    if (name == nullptr) return nullptr;
    // A row whose transport this build lacks (null) is no transport.
    for (const Stack &stack : kStacks)
        if (std::strcmp(stack.name, name) == 0) return stack.make() != nullptr ? &stack : nullptr;
    return nullptr;
}

std::mutex g_in_use_mutex;
const Stack *g_in_use = &kStacks[0];
std::atomic<ShortCalls> g_short_calls{ShortCalls::kNever};

// Under g_in_use_mutex.
void Select(const Stack *stack) {
    g_in_use = stack;
    g_short_calls.store(!stack->in_process   ? ShortCalls::kNever
                        : stack->reachability ? ShortCalls::kBetweenReachableNodes
                                              : ShortCalls::kAlways,
                        std::memory_order_release);
}

void Describe(const Stack &stack, KzTransportInfo *info) {
    info->Name = stack.name;
    info->Reachability = stack.reachability ? 1 : 0;
}

}  // namespace

Transport *StartingStack() {
    const char *name = std::getenv("KEZO_TRANSPORT");
    const Stack *stack = name != nullptr && *name != '\0' ? FindStack(name) : &kStacks[0];
    if (stack == nullptr) {
        // A misspelt name must not let a run over the default pass for one
        // over the transport it meant.
        std::fprintf(stderr, "kezo: KEZO_TRANSPORT names no transport: %s\n", name);
        std::abort();
    }
    std::lock_guard<std::mutex> lock(g_in_use_mutex);
    Select(stack);
    return stack->make();
}

ShortCalls ShortCallsAllowed() { return g_short_calls.load(std::memory_order_acquire); }

}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t kzh_TransportInfo(uint32_t Index, KzTransportInfo *Info) {
    if (Info == nullptr) return KZ_ERR_PARAM;
    // Valid indexes are 0 to 3, so a caller can count up until KZ_ERR_NOTFOUND; make() is not
    // consulted here.
    if (Index >= kStackCount) return KZ_ERR_NOTFOUND;
    Describe(kStacks[Index], Info);
    return 0;
}

int32_t kzh_UseTransport(const char *Name) {
    return Guarded([&]() -> int32_t {
        const Stack *stack = FindStack(Name);
        if (stack == nullptr) return KZ_ERR_NOTFOUND;
        Router &router = Network();
        std::lock_guard<std::mutex> lock(g_in_use_mutex);
        router.SetDefault(stack->make());
        Select(stack);
        return 0;
    });
}

void kzh_TransportInUse(KzTransportInfo *Info) {
    // Lets the router start first, so that g_in_use reflects KEZO_TRANSPORT and not just its
    // initial row.
    Network();
    if (Info == nullptr) return;
    std::lock_guard<std::mutex> lock(g_in_use_mutex);
    Describe(*g_in_use, Info);
}

}  // extern "C"
