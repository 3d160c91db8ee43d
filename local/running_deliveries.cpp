// Counting the deliveries in flight, and waiting for them to end.
#include "local/running_deliveries.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::local {

namespace {

std::atomic<uint32_t> g_running{0};
// The calling thread's share of g_running (nested deliveries count each).
// Initial-exec, as in delivery_scope.cpp: no dynamic TLS block is left
// behind when the plug-in is unloaded.
thread_local uint32_t t_running __attribute__((tls_model("initial-exec"))) = 0;

bool OthersRunning() { return g_running.load(std::memory_order_acquire) > t_running; }

// A stop is rare and a delivery short: a polling wait keeps the delivery
// itself down to two atomic steps.
constexpr auto kPoll = std::chrono::milliseconds(1);

}  // namespace

RunningDelivery::RunningDelivery() {
    ++t_running;
    g_running.fetch_add(1, std::memory_order_acq_rel);
}

RunningDelivery::~RunningDelivery() {
    g_running.fetch_sub(1, std::memory_order_acq_rel);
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
