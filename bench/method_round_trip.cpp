// The round trip of each of the eleven methods: client stub, in-process
// network, the remote station's dispatcher, a method that only answers, and
// the reply back into the caller's arguments. Each is compared with a bare
// request/reply hand-off between two threads carrying the same bytes,
// measured in the same run: a spin-then-block hand-off in which the waiter
// polls briefly and then sleeps on a futex. The two are measured in
// alternating slices; the counter "ratio" is the median over the rounds of
// the method's round trip over the hand-off of the same round.
//
// Where the two threads of the hand-off run decides its cost more than
// anything else (two cores sharing a cache, or two far apart; on a virtual
// machine the same two processors move between the two while a run goes
// on), so its two threads are pinned to two distinct processors, the calling
// thread of the system measurement to the same processor as the hand-off's
// caller, and the answering station's workers to the hand-off peer's: a
// method call runs on the same two processors as the hand-off it is
// compared with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "common/answering_station.h"
#include "common/samples.h"
#include "common/spin_hand_off.h"
#include "cpu_clock.h"
#include "kezo/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the baseline: a spin-then-block hand-off between two threads ---------

using bench::Signal;

// ---- where the measuring threads run ----------------------------------------

// Two neighbouring processors of the ones this process may use: the caller's
// and the peer's. Neighbours rather than any two, since on the usual
// numbering they are distinct cores of the same package. Empty (no pinning)
// with fewer than two.
struct Cores {
    bool pinned = false;
    int caller = 0;
    int peer = 0;
};

const Cores &MeasuringCores() {
    static const Cores cores = [] {
        Cores chosen;
        const std::vector<int> usable = bench::UsableCpus();
        if (usable.size() < 2) return chosen;
        // Processor 0 takes most interrupts: stay off it when there is room.
        const std::size_t first = usable.size() >= 3 ? 1 : 0;
        chosen = Cores{true, usable[first], usable[first + 1]};
        return chosen;
    }();
    return cores;
}

using bench::PinTo;

void PinCaller() {
    static const bool done = MeasuringCores().pinned && PinTo(MeasuringCores().caller);
    (void)done;
}

// The hand-off's peer: one thread, pinned, kept for the whole run, that
// answers every request with the reply's bytes. Between slices it sleeps, so
// that it leaves the processors to the system measurement.
class HandOff {
public:
    HandOff()
        : peer_([this] {
              if (MeasuringCores().pinned) PinTo(MeasuringCores().peer);
              for (uint32_t n = 1;; ++n) {
                  request_.WaitFor(n);
                  if (stop_.load(std::memory_order_acquire)) return;
                  std::memcpy(server_.data(), shared_.data(), requestLen_);
                  server_[0] ^= 1;
                  std::memcpy(shared_.data(), server_.data(), replyLen_);
                  reply_.Post(n);
              }
          }) {}
    ~HandOff() {
        stop_.store(true, std::memory_order_release);
        request_.Post(++n_);
        peer_.join();
    }

    // Mean nanoseconds per round trip of `trips` round trips of request_len
    // bytes out and reply_len bytes back through a shared buffer.
    double Run(uint32_t trips, uint32_t request_len, uint32_t reply_len) {
        // Published to the peer by the seq_cst store of the next Post.
        requestLen_ = request_len;
        replyLen_ = reply_len;
        const auto start = Clock::now();
        for (uint32_t i = 0; i < trips; ++i) {
            std::memcpy(shared_.data(), client_.data(), request_len);
            request_.Post(++n_);
            reply_.WaitFor(n_);
            std::memcpy(client_.data(), shared_.data(), reply_len);
            benchmark::DoNotOptimize(client_);
        }
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        return took.count() / trips;
    }

    // The same, each round trip timed on its own: its nanoseconds are
    // appended to samples.
    void RunSampled(uint32_t trips, uint32_t request_len, uint32_t reply_len,
                    std::vector<double> &samples) {
        requestLen_ = request_len;
        replyLen_ = reply_len;
        for (uint32_t i = 0; i < trips; ++i) {
            const auto start = Clock::now();
            std::memcpy(shared_.data(), client_.data(), request_len);
            request_.Post(++n_);
            reply_.WaitFor(n_);
            std::memcpy(client_.data(), shared_.data(), reply_len);
            benchmark::DoNotOptimize(client_);
            samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
    }

private:
    alignas(64) std::array<uint8_t, 1400> shared_{};
    std::array<uint8_t, 1400> client_{};
    std::array<uint8_t, 1400> server_{};
    uint32_t requestLen_ = 0;
    uint32_t replyLen_ = 0;
    uint32_t n_ = 0;
    Signal request_, reply_;
    std::atomic<bool> stop_{false};
    std::thread peer_;
};

HandOff &TheHandOff() {
    PinCaller();
    static HandOff handOff;
    return handOff;
}

// Each benchmark iteration is one round: a slice of hand-offs, then a slice
// of the system's round trips, back to back, so that both see the same
// placement of threads (on a virtual machine the distance between two
// processors changes while the run goes on). The round's ratio compares the
// two; the counters are the medians over the rounds.
constexpr uint32_t kSliceTrips = 4000;
constexpr int kRounds = 15;

// ---- the system: a proxy on the home station for "VORN:Y" on station 5 ----

// A station's workers start with the processors of the thread that creates
// the station: station 5 is made on a thread pinned to the peer's. The home
// station, whose workers a call does not use, is made before, unpinned.
DrvRecord *Proxy() {
    static DrvRecord *proxy = [] {
        kzh_HomeStation();
        DrvRecord *made = nullptr;
        std::thread([&made] {
            if (MeasuringCores().pinned) PinTo(MeasuringCores().peer);
            made = bench::AnsweringProxy(5);
        }).join();
        return made;
    }();
    return proxy;
}

uint8_t g_data[16] = {1, 2, 3, 4};
uint8_t g_reply[16];
uint8_t g_info[128];
uint32_t g_block[15];

struct Method {
    const char *name;
    uint32_t request_len;  // bytes on the wire each way, for the matching hand-off
    uint32_t reply_len;
    std::function<int32_t(DrvRecord *)> call;
};

const std::array<Method, 11> kMethods = {{
    {"SysCfg", 24, 24, [](DrvRecord *h) { uint32_t r = 4; return vorn_SysCfg(h, 4, g_data, &r, g_reply); }},
    {"SysCB", 16, 0, [](DrvRecord *h) { return vorn_SysCB(h, 4, g_data); }},
    {"ATRSet", 20, 0, [](DrvRecord *h) { return vorn_ATRSet(h, 1, 4, g_data); }},
    {"ATRGet", 16, 20, [](DrvRecord *h) { uint32_t r = 4; return vorn_ATRGet(h, 1, &r, g_reply); }},
    {"DataPut", 20, 0, [](DrvRecord *h) { return vorn_DataPut(h, 1, 4, g_data); }},
    {"DataGet", 12, 0, [](DrvRecord *h) { return vorn_DataGet(h, 1, 2); }},
    {"BlockPut", 20, 0, [](DrvRecord *h) { return vorn_BlockPut(h, 1, 4, g_data); }},
    {"SW12Put", 8, 0, [](DrvRecord *h) { return vorn_SW12Put(h, 0x9000); }},
    {"SysInfoGet", 1, 128, [](DrvRecord *h) { return vorn_SysInfoGet(h, g_info); }},
    {"Mute", 12, 0, [](DrvRecord *h) { return vorn_Mute(h, 1, 2); }},
    {"Cfg", 64, 64, [](DrvRecord *h) { return vorn_Cfg(h, g_block); }},
}};

void BM_RoundTrip(benchmark::State &state) {
    const Method &method = kMethods[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(method.name);
    DrvRecord *proxy = Proxy();
    if (proxy == nullptr) {
        state.SkipWithError("no proxy for VORN:Y on station 5");
        return;
    }
    HandOff &handOff = TheHandOff();
    std::vector<double> handOffs, roundTrips, ratios, handOffCpu, roundTripCpu;
    int64_t failures = 0;
    for (auto _ : state) {
        const double cpu_start = bench::ProcessCpuNs();
        const double baseline = handOff.Run(kSliceTrips, method.request_len, method.reply_len);
        const double cpu_between = bench::ProcessCpuNs();
        const auto start = Clock::now();
        for (uint32_t i = 0; i < kSliceTrips; ++i) failures += method.call(proxy) != 0;
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        const double cpu_end = bench::ProcessCpuNs();
        const double per_call = took.count() / kSliceTrips;
        // The reported time is that of one round trip.
        state.SetIterationTime(per_call * 1e-9);
        handOffs.push_back(baseline);
        roundTrips.push_back(per_call);
        ratios.push_back(per_call / baseline);
        handOffCpu.push_back((cpu_between - cpu_start) / kSliceTrips);
        roundTripCpu.push_back((cpu_end - cpu_between) / kSliceTrips);
    }
    state.counters["handoff_ns"] = bench::Median(handOffs);
    state.counters["round_trip_ns"] = bench::Median(roundTrips);
    state.counters["ratio"] = bench::Median(ratios);
    state.counters["cpu_ns"] = bench::Median(roundTripCpu);
    state.counters["handoff_cpu_ns"] = bench::Median(handOffCpu);
    state.counters["pinned"] = MeasuringCores().pinned ? 1 : 0;
    if (failures != 0) state.SkipWithError("a method call failed");
}
BENCHMARK(BM_RoundTrip)->DenseRange(0, 10)->Iterations(kRounds)->UseManualTime();

// Every call timed on its own, in alternating slices with single hand-offs of
// the same sizes: the median and the 99th percentile of each, over all the
// rounds' samples, and their ratios.
constexpr uint32_t kSampledTrips = 2000;

void BM_RoundTripPercentiles(benchmark::State &state) {
    const Method &method = kMethods[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(method.name);
    DrvRecord *proxy = Proxy();
    if (proxy == nullptr) {
        state.SkipWithError("no proxy for VORN:Y on station 5");
        return;
    }
    HandOff &handOff = TheHandOff();
    std::vector<double> handOffs, calls;
    handOffs.reserve(kSampledTrips * kRounds);
    calls.reserve(kSampledTrips * kRounds);
    int64_t failures = 0;
    for (auto _ : state) {
        handOff.RunSampled(kSampledTrips, method.request_len, method.reply_len, handOffs);
        const auto start = Clock::now();
        for (uint32_t i = 0; i < kSampledTrips; ++i) {
            const auto call_start = Clock::now();
            failures += method.call(proxy) != 0;
            calls.push_back(std::chrono::duration<double, std::nano>(Clock::now() - call_start).count());
        }
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        state.SetIterationTime(took.count() * 1e-9 / kSampledTrips);
    }
    const double median = bench::Percentile(calls, 0.5);
    const double p99 = bench::Percentile(calls, 0.99);
    const double handoff_median = bench::Percentile(handOffs, 0.5);
    const double handoff_p99 = bench::Percentile(handOffs, 0.99);
    state.counters["median_ns"] = median;
    state.counters["p99_ns"] = p99;
    state.counters["handoff_median_ns"] = handoff_median;
    state.counters["handoff_p99_ns"] = handoff_p99;
    state.counters["ratio"] = handoff_median > 0 ? median / handoff_median : 0;
    state.counters["p99_ratio"] = handoff_p99 > 0 ? p99 / handoff_p99 : 0;
    state.counters["request_bytes"] = method.request_len;
    state.counters["reply_bytes"] = method.reply_len;
    state.counters["pinned"] = MeasuringCores().pinned ? 1 : 0;
    if (failures != 0) state.SkipWithError("a method call failed");
}
BENCHMARK(BM_RoundTripPercentiles)->DenseRange(0, 10)->Iterations(kRounds)->UseManualTime();

void BM_SpinThenBlockHandOff(benchmark::State &state) {
    HandOff &handOff = TheHandOff();
    std::vector<double> runs, cpu;
    for (auto _ : state) {
        const double cpu_start = bench::ProcessCpuNs();
        runs.push_back(handOff.Run(kSliceTrips, 64, 64));
        cpu.push_back((bench::ProcessCpuNs() - cpu_start) / kSliceTrips);
        state.SetIterationTime(runs.back() * 1e-9);
    }
    state.counters["handoff_ns"] = bench::Median(runs);
    state.counters["handoff_cpu_ns"] = bench::Median(cpu);
}
BENCHMARK(BM_SpinThenBlockHandOff)->Iterations(kRounds)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
