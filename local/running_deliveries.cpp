// Counting the deliveries in flight, and waiting for them to end.
#include "local/running_deliveries.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::local {

namespace {

// The count is split by thread, each part on a cache line of its own: every
// network request the dispatcher handles counts itself, on whichever
// station's worker it runs, and one shared word would move between all of
// them on every call. Only a stop sums the parts.
constexpr uint32_t kParts = 64;
struct alignas(64) Part {
    std::atomic<uint32_t> running{0};
};
Part g_running[kParts];
std::atomic<uint32_t> g_next_part{0};

// The calling thread's share of the count (nested deliveries count each),
// and its part. Initial-exec, as in delivery_scope.cpp: no dynamic TLS block
// is left behind when the plug-in is unloaded.
thread_local uint32_t t_running __attribute__((tls_model("initial-exec"))) = 0;
thread_local uint32_t t_part __attribute__((tls_model("initial-exec"))) = kParts;

std::atomic<uint32_t> &PartOfThread() {
    if (t_part == kParts) t_part = g_next_part.fetch_add(1, std::memory_order_relaxed) % kParts;
    return g_running[t_part].running;
}

// A delivery counts in its thread's part from its start to its end, so one
// that runs while the parts are summed is seen in its part.
bool OthersRunning() {
    uint32_t running = 0;
    for (const Part &part : g_running) running += part.running.load(std::memory_order_acquire);
    return running > t_running;
}

// A stop is rare and a delivery short: a polling wait keeps the delivery
// itself down to two atomic steps.
constexpr auto kPoll = std::chrono::milliseconds(1);

}  // namespace

RunningDelivery::RunningDelivery() {
    ++t_running;
    PartOfThread().fetch_add(1, std::memory_order_acq_rel);
}

RunningDelivery::~RunningDelivery() {
    PartOfThread().fetch_sub(1, std::memory_order_acq_rel);
    --t_running;
}

bool AwaitOtherDeliveries(uint32_t Milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    while (OthersRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

void AwaitOtherDeliveriesUnbounded() {
    while (OthersRunning()) std::this_thread::sleep_for(kPoll);
}

}  // namespace vorn::local
