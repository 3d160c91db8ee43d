// The round trip of each of the eleven methods: client stub, in-process
// network, the remote station's dispatcher, a method that only answers, and
// the reply back into the caller's arguments. Each is compared with the best
// bare request/reply hand-off between two threads carrying the same bytes,
// measured in the same run: a spin-then-block hand-off in which the waiter
// polls briefly and then sleeps on a futex. The counter "ratio" is the
// method's round trip over that hand-off.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "framework/release.h"
#include "kezo/harness.h"
#include "remote/dispatcher.h"
#include "remote/proxy_class.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the baseline: a spin-then-block hand-off between two threads ---------

void FutexWait(std::atomic<uint32_t> *word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}
void FutexWake(std::atomic<uint32_t> *word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// One direction of the hand-off: a sequence word that the poster advances
// and the waiter polls for up to kSpin before it sleeps. The seq_cst store
// and the seq_cst sleeper count form a pair that cannot both miss the other,
// so no wake-up is lost.
class Signal {
public:
    void Post(uint32_t value) {
        seq_.store(value, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) FutexWake(&seq_);
    }
    void WaitFor(uint32_t value) {
        constexpr auto kSpin = std::chrono::microseconds(50);
        const auto until = Clock::now() + kSpin;
        for (uint32_t i = 0;; ++i) {
            if (seq_.load(std::memory_order_acquire) == value) return;
            __builtin_ia32_pause();
            if ((i & 63) == 63 && Clock::now() > until) break;
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        for (uint32_t seen; (seen = seq_.load(std::memory_order_seq_cst)) != value;)
            FutexWait(&seq_, seen);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    std::atomic<uint32_t> seq_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// Round trips of request_len bytes out and reply_len bytes back through a
// shared buffer; returns the best mean nanoseconds per round trip of a few runs.
double HandOffNanos(uint32_t request_len, uint32_t reply_len) {
    static std::map<std::pair<uint32_t, uint32_t>, double> memo;
    const auto key = std::make_pair(request_len, reply_len);
    if (const auto it = memo.find(key); it != memo.end()) return it->second;

    constexpr uint32_t kTrips = 50000;
    constexpr int kRuns = 5;
    alignas(64) std::array<uint8_t, 1400> shared{};
    std::array<uint8_t, 1400> client{};
    std::array<uint8_t, 1400> server{};
    Signal request, reply;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (uint32_t n = 1;; ++n) {
            request.WaitFor(n);
            if (stop.load(std::memory_order_acquire)) return;
            std::memcpy(server.data(), shared.data(), request_len);
            server[0] ^= 1;
            std::memcpy(shared.data(), server.data(), reply_len);
            reply.Post(n);
        }
    });
    double best = 1e18;
    uint32_t n = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < kTrips; ++i) {
            std::memcpy(shared.data(), client.data(), request_len);
            request.Post(++n);
            reply.WaitFor(n);
            std::memcpy(client.data(), shared.data(), reply_len);
            benchmark::DoNotOptimize(client);
        }
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        best = std::min(best, took.count() / kTrips);
    }
    stop.store(true, std::memory_order_release);
    request.Post(++n);
    peer.join();
    memo[key] = best;
    return best;
}

// ---- the system: a proxy on the home station for "VORN:Y" on station 5 ----

MethodTable AnsweringMethods() {
    MethodTable t{};
    t.SysCfg = [](DrvRecord *, uint32_t len, const uint8_t *, uint32_t *count, uint8_t *) {
        *count = std::min(len, *count);
        return int32_t{0};
    };
    t.SysCB = [](DrvRecord *, uint32_t, const uint8_t *) { return int32_t{0}; };
    t.ATRSet = [](DrvRecord *, uint32_t, uint32_t, const uint8_t *) { return int32_t{0}; };
    t.ATRGet = [](DrvRecord *, uint32_t, uint32_t *count, uint8_t *) {
        *count = std::min(*count, 4u);
        return int32_t{0};
    };
    t.DataPut = t.ATRSet;
    t.DataGet = [](DrvRecord *, uint32_t, uint32_t) { return int32_t{0}; };
    t.BlockPut = t.ATRSet;
    t.SW12Put = [](DrvRecord *, uint32_t) { return int32_t{0}; };
    t.SysInfoGet = [](DrvRecord *, uint8_t *) { return int32_t{0}; };
    t.Mute = t.DataGet;
    t.Cfg = [](DrvRecord *, uint32_t *) { return int32_t{0}; };
    return t;
}

DrvRecord *Proxy() {
    static DrvRecord *proxy = [] {
        vorn::SYS_MSG_DESTROY = kzh_DestroyCode();
        if (vorn::ProxyClassRegister() != 0) return static_cast<DrvRecord *>(nullptr);
        KzStation *station = kzh_StationCreate(5);
        if (station == nullptr) return static_cast<DrvRecord *>(nullptr);
        KzStation *previous = kzh_Enter(station);
        void *object = nullptr;
        if (obj_Create(&object, sizeof(DrvRecord), &drv_DefaultHandler, kObjCreateOption) != 0)
            return static_cast<DrvRecord *>(nullptr);
        auto *peer = static_cast<DrvRecord *>(object);
        std::snprintf(peer->FullName, sizeof peer->FullName, "VORN:Y");
        peer->Kind = kDrvKindLocal;
        peer->RequestHandler = &vorn::RequestDispatch;
        peer->Methods = AnsweringMethods();
        const int32_t opened = drv_Open(peer, 0, 0);
        kzh_Enter(previous);
        DrvRecord *found = nullptr;
        if (opened != 0 || drv_Find(":Network:Station05:VORN:Y", 0, &found, 0) != 0)
            return static_cast<DrvRecord *>(nullptr);
        return found;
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
    const double baseline = HandOffNanos(method.request_len, method.reply_len);
    int64_t failures = 0;
    const auto start = Clock::now();
    for (auto _ : state) failures += method.call(proxy) != 0;
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    const double per_call = took.count() / static_cast<double>(state.iterations());
    state.counters["handoff_ns"] = baseline;
    state.counters["ratio"] = per_call / baseline;
    if (failures != 0) state.SkipWithError("a method call failed");
}
BENCHMARK(BM_RoundTrip)->DenseRange(0, 10)->UseRealTime();

void BM_SpinThenBlockHandOff(benchmark::State &state) {
    double best = 0;
    for (auto _ : state) best = HandOffNanos(64, 64);
    state.counters["handoff_ns"] = best;
}
BENCHMARK(BM_SpinThenBlockHandOff)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
