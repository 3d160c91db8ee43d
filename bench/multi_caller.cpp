// Many callers at once, in one process: the throughput of method calls from
// several threads of the home station, against a baseline measured in the
// same run.
//
//  - BM_CallersOnOwnLinks/N: N threads, each calling a station of its own
//    (N links), against N bare spin-then-block hand-off pairs carrying the
//    same bytes; "ratio" is calls/s over hand-offs/s.
//  - BM_CallersOnOneLink/N: N threads calling one station through one
//    proxy, against one thread on the same link; "ratio_to_one" is the N
//    callers' calls/s over the one caller's.
//
// Each benchmark iteration is one round: a window of the baseline, then one
// of the system, back to back, so that both see the same machine; the
// counters are medians over the rounds. The callers (and the hand-offs'
// callers) are pinned to distinct processors, the hand-offs' peers to the
// processors beside them, when the process may use enough of them; on own
// links, station i's workers are pinned as pair i's peer is. On one link,
// the one caller of the baseline and the station's workers are pinned as on
// one own link, while the N callers' workers go where the system puts them.
// Beside the throughput:
// the processor time of the whole process per call (cpu_ns, pair_cpu_ns,
// one_caller_cpu_ns), every polling thread counted.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/answering_station.h"
#include "common/samples.h"
#include "common/spin_hand_off.h"
#include "common/thread_pinning.h"
#include "cpu_clock.h"
#include "vorn/vorn.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFirstNode = 0x10;
constexpr unsigned kMostCallers = 8;
constexpr auto kWindow = std::chrono::milliseconds(100);
constexpr int kRounds = 7;

// ---- where the threads run --------------------------------------------------

// Caller i runs on callers[i], the peer of hand-off pair i on peers[i].
struct Placement {
    bool pinned = false;
    std::vector<int> callers;
    std::vector<int> peers;
};

Placement PlacementFor(unsigned threads) {
    Placement placement;
    const std::vector<int> usable = bench::UsableCpus();
    // Processor 0 takes most interrupts: stay off it when there is room.
    const std::size_t first = usable.size() > 2 * threads ? 1 : 0;
    if (usable.size() < first + 2 * threads) return placement;
    placement.pinned = true;
    for (unsigned i = 0; i < threads; ++i) {
        placement.callers.push_back(usable[first + 2 * i]);
        placement.peers.push_back(usable[first + 2 * i + 1]);
    }
    return placement;
}

// ---- one measuring window -----------------------------------------------------

struct Window {
    double per_second = 0;   // calls (or hand-offs) of all threads
    double cpu_ns = 0;       // processor time of the process per call
    uint64_t failures = 0;
};

// Runs call(thread) on `threads` threads, each pinned as placed, for one
// window; call returns false for a failed call.
Window RunWindow(unsigned threads, const Placement &placement,
                 const std::function<bool(unsigned)> &call) {
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<uint64_t> counts(threads * 8, 0);  // a cache line apart
    std::vector<uint64_t> failures(threads * 8, 0);
    std::vector<std::thread> callers;
    for (unsigned t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            if (placement.pinned) bench::PinTo(placement.callers[t]);
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            uint64_t done = 0, failed = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                failed += !call(t);
                ++done;
            }
            counts[t * 8] = done;
            failures[t * 8] = failed;
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const double cpu_start = bench::ProcessCpuNs();
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(kWindow);
    stop.store(true);
    for (auto &caller : callers) caller.join();
    const std::chrono::duration<double> took = Clock::now() - start;
    const double cpu = bench::ProcessCpuNs() - cpu_start;
    Window window;
    uint64_t total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        total += counts[t * 8];
        window.failures += failures[t * 8];
    }
    window.per_second = static_cast<double>(total) / took.count();
    window.cpu_ns = total != 0 ? cpu / static_cast<double>(total) : 0;
    return window;
}

// ---- the baseline: N hand-off pairs -------------------------------------------

// One pair's peer, which answers each request with the reply's bytes.
struct alignas(64) Pair {
    alignas(64) std::array<uint8_t, 64> shared{};
    std::array<uint8_t, 64> client{};
    bench::Signal request, reply;
    uint32_t n = 0;
    std::atomic<bool> stop{false};
};

Window RunPairs(unsigned pairs, const Placement &placement, uint32_t request_len,
                uint32_t reply_len) {
    std::vector<std::unique_ptr<Pair>> state;
    std::vector<std::thread> peers;
    for (unsigned p = 0; p < pairs; ++p) {
        state.push_back(std::make_unique<Pair>());
        Pair *pair = state.back().get();
        peers.emplace_back([pair, p, &placement, request_len, reply_len] {
            if (placement.pinned) bench::PinTo(placement.peers[p]);
            std::array<uint8_t, 64> server{};
            for (uint32_t n = 1;; ++n) {
                pair->request.WaitFor(n);
                if (pair->stop.load(std::memory_order_acquire)) return;
                std::memcpy(server.data(), pair->shared.data(), request_len);
                server[0] ^= 1;
                std::memcpy(pair->shared.data(), server.data(), reply_len);
                pair->reply.Post(n);
            }
        });
    }
    const Window window = RunWindow(pairs, placement, [&](unsigned p) {
        Pair &pair = *state[p];
        std::memcpy(pair.shared.data(), pair.client.data(), request_len);
        pair.request.Post(++pair.n);
        pair.reply.WaitFor(pair.n);
        std::memcpy(pair.client.data(), pair.shared.data(), reply_len);
        benchmark::DoNotOptimize(pair.client);
        return true;
    });
    for (unsigned p = 0; p < pairs; ++p) {
        state[p]->stop.store(true, std::memory_order_release);
        state[p]->request.Post(++state[p]->n);
        peers[p].join();
    }
    return window;
}

// ---- the system ------------------------------------------------------------------

// Station kFirstNode + i answers caller i; all of them exist for the run.
struct Answering {
    DrvRecord *proxy = nullptr;
    std::vector<pid_t> workers;  // the station's own threads
};

const std::vector<Answering> &Stations() {
    static const std::vector<Answering> stations = [] {
        std::vector<Answering> made;
        kzh_HomeStation();  // its workers are not the first answering station's
        bench::NewThreads started;
        for (unsigned i = 0; i < kMostCallers; ++i) {
            DrvRecord *proxy = bench::AnsweringProxy(kFirstNode + i);
            if (proxy == nullptr) return std::vector<Answering>{};
            made.push_back({proxy, started.Since()});
        }
        return made;
    }();
    return stations;
}

// For one benchmark, the workers of answering station i on the processor of
// the peer of hand-off pair i, as a pair's peer is; then back on all of them.
class WorkersPlaced {
public:
    WorkersPlaced(const Placement &placement, unsigned stations) {
        if (!placement.pinned) return;
        for (unsigned i = 0; i < stations && i < Stations().size(); ++i) {
            for (pid_t tid : Stations()[i].workers) pinned_.Pin(tid, placement.peers[i]);
        }
    }

private:
    bench::PinnedThreads pinned_;
};

uint8_t g_data[4] = {1, 2, 3, 4};

struct Method {
    const char *name;
    uint32_t request_len;  // bytes on the wire each way, for the matching hand-off
    uint32_t reply_len;
    int32_t (*call)(DrvRecord *);
};

// An exchange-form method and a message-form one.
const std::array<Method, 2> kMethods = {{
    {"SW12Put", 8, 0, [](DrvRecord *h) { return vorn_SW12Put(h, 0x9000); }},
    {"DataPut", 20, 0, [](DrvRecord *h) { return vorn_DataPut(h, 1, 4, g_data); }},
}};

// What a benchmark calls the counters of its baseline.
struct BaselineCounters {
    const char *per_second;
    const char *ratio;  // the system's calls/s over the baseline's
    const char *cpu_ns;
};

// The rounds of a benchmark, one per iteration: a window of the baseline,
// then one of the system, back to back. The counters are medians over the
// rounds; a failed call in either window skips the benchmark with an error.
void MeasureRounds(benchmark::State &state, const Placement &placement, const BaselineCounters &names,
                   const std::function<Window()> &baseline, const std::function<Window()> &system) {
    std::vector<double> system_rates, baseline_rates, ratios, cpu, baseline_cpu;
    uint64_t failures = 0;
    for (auto _ : state) {
        const Window before = baseline();
        const Window calls = system();
        failures += before.failures + calls.failures;
        baseline_rates.push_back(before.per_second);
        system_rates.push_back(calls.per_second);
        ratios.push_back(calls.per_second / before.per_second);
        cpu.push_back(calls.cpu_ns);
        baseline_cpu.push_back(before.cpu_ns);
        state.SetIterationTime(1.0 / calls.per_second);
    }
    state.counters["calls_per_s"] = bench::Median(system_rates);
    state.counters[names.per_second] = bench::Median(baseline_rates);
    state.counters[names.ratio] = bench::Median(ratios);
    state.counters["cpu_ns"] = bench::Median(cpu);
    state.counters[names.cpu_ns] = bench::Median(baseline_cpu);
    state.counters["pinned"] = placement.pinned ? 1 : 0;
    if (failures != 0) state.SkipWithError("a method call failed");
}

void BM_CallersOnOwnLinks(benchmark::State &state) {
    const auto callers = static_cast<unsigned>(state.range(0));
    const Method &method = kMethods[static_cast<std::size_t>(state.range(1))];
    state.SetLabel(method.name);
    const std::vector<Answering> &stations = Stations();
    if (stations.size() < callers) {
        state.SkipWithError("the answering stations could not be set up");
        return;
    }
    const Placement placement = PlacementFor(callers);
    const WorkersPlaced placed(placement, callers);
    MeasureRounds(
        state, placement, {"pairs_per_s", "ratio", "pair_cpu_ns"},
        [&] { return RunPairs(callers, placement, method.request_len, method.reply_len); },
        [&] {
            return RunWindow(callers, placement,
                             [&](unsigned t) { return method.call(stations[t].proxy) == 0; });
        });
}
BENCHMARK(BM_CallersOnOwnLinks)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Iterations(kRounds)
    ->UseManualTime();

void BM_CallersOnOneLink(benchmark::State &state) {
    const auto callers = static_cast<unsigned>(state.range(0));
    const Method &method = kMethods[static_cast<std::size_t>(state.range(1))];
    state.SetLabel(method.name);
    const std::vector<Answering> &stations = Stations();
    if (stations.empty()) {
        state.SkipWithError("the answering station could not be set up");
        return;
    }
    const Placement placement = PlacementFor(callers);
    // The one caller as every single caller here is measured: pinned, with
    // the station's workers beside it. Left to the system, the pair
    // sometimes lands on two threads of one core and runs twice as fast,
    // which says nothing of how the link bears many callers.
    const Placement alone = PlacementFor(1);
    const auto on_the_link = [&](unsigned) { return method.call(stations[0].proxy) == 0; };
    MeasureRounds(
        state, placement, {"one_caller_per_s", "ratio_to_one", "one_caller_cpu_ns"},
        [&] {
            const WorkersPlaced placed(alone, 1);
            return RunWindow(1, alone, on_the_link);
        },
        [&] { return RunWindow(callers, placement, on_the_link); });
}
BENCHMARK(BM_CallersOnOneLink)
    ->ArgsProduct({{2, 4, 8}, {0, 1}})
    ->Iterations(kRounds)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
