// The round trip of one terminal command through the whole chain, in one
// process: virtual terminal -> card engine -> event thread -> SysCB over the
// in-process network -> dispatcher on the PC's station -> the application's
// callback -> DataPut + SW12Put back over the network -> the card -> the
// terminal. Reported as the median of per-command times, next to the median
// of a bare request/reply hand-off between two threads (mutex and condition
// variable, the way the terminal waits) measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "kezo/harness.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStation = 5;

double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// One request and its reply between two threads that sleep while waiting.
double HandOffMedianMicros(int count) {
    std::mutex mutex;
    std::condition_variable changed;
    int requested = 0;
    int answered = 0;
    bool stop = false;
    std::thread server([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || requested > answered; });
            if (stop) return;
            answered = requested;
            changed.notify_all();
        }
    });
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        std::unique_lock lock(mutex);
        ++requested;
        changed.notify_all();
        changed.wait(lock, [&] { return answered == requested; });
        lock.unlock();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    server.join();
    return Median(std::move(samples));
}

// The application: every command header is answered with five data bytes
// and 90 00 from the callback, on the PC station's worker.
DrvRecord *g_handle = nullptr;

int32_t Answer(DrvRecord *, const uint8_t *data, uint32_t length, void *) {
    const uint8_t *value = nullptr;
    uint32_t value_length = 0;
    if (vornapf_EventFind(data, length, VORNAPF_TAG_EVENT, &value, &value_length) != 0 ||
        value[0] != VORNAPF_EVENT_HEADER) {
        return 0;
    }
    static const uint8_t kAtc[] = {0x9F, 0x36, 0x02, 0x00, 0x2A};
    vorn_DataPut(g_handle, 0xCA, sizeof kAtc, kAtc);
    return vorn_SW12Put(g_handle, 0x9000);
}

void Quiet(void *, const char *, uint32_t) {}

void BM_TerminalCommandRoundTrip(benchmark::State &state) {
    kzh_TraceCapture(Quiet, nullptr, 1);
    KzStation *station = kzh_StationCreate(kStation);
    VornTerminal *terminal = nullptr;
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    if (station == nullptr || vornapf_Register() != 0 || usercfg_Start(0) != 0 ||
        vorn_AppStart(nullptr, kStation) != 0 || vorn_New(&g_handle, Answer, nullptr, kStation) != 0 ||
        vterm_Open(kStation, &terminal) != 0 ||
        vterm_Reset(terminal, VORNAPF_RESET_COLD, atr, &atr_length) != 0) {
        state.SkipWithError("the chain could not be set up");
        return;
    }
    const double hand_off = HandOffMedianMicros(2000);
    static const uint8_t kGetData[] = {0x80, 0xCA, 0x9F, 0x36, 0x05};
    std::vector<double> samples;
    uint32_t failures = 0;
    for (auto _ : state) {
        uint8_t response[VORNAPF_TRANSFER_MAX + 2];
        uint32_t response_length = sizeof response;
        const auto start = Clock::now();
        if (vterm_Transmit(terminal, kGetData, sizeof kGetData, response, &response_length) != 0 ||
            response_length != 7) {
            ++failures;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const double median = Median(samples);
    state.counters["median_us"] = median;
    state.counters["hand_off_median_us"] = hand_off;
    state.counters["ratio"] = hand_off > 0 ? median / hand_off : 0;
    state.counters["failures"] = failures;

    vterm_Close(terminal);
    vorn_Del(g_handle);
    vorn_AppEnd(nullptr, kStation);
    usercfg_End(0);
    vornapf_Unregister();
    kzh_StationDestroy(station);
    kzh_TraceCapture(nullptr, nullptr, 0);
}
BENCHMARK(BM_TerminalCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_BareTwoThreadHandOff(benchmark::State &state) {
    for (auto _ : state) state.counters["median_us"] = HandOffMedianMicros(2000);
}
BENCHMARK(BM_BareTwoThreadHandOff)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
