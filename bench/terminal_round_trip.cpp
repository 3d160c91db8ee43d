// The round trip of one terminal command through the whole chain, in one
// process: virtual terminal -> card engine -> event thread -> SysCB over the
// in-process network -> dispatcher on the PC's station -> the application's
// callback -> DataPut + SW12Put back over the network -> the card -> the
// terminal. Reported as the median (and 99th percentile) of per-command
// times, next to two baselines measured in the same run:
//
//  - a bare request/reply hand-off between two threads (mutex and condition
//    variable, the way a terminal that sleeps would wait): hand_off_median_us;
//  - a chain of spin hand-offs with as many hops as the command has on its
//    critical path, among as many threads (chain_median_us): the terminal
//    wakes the event thread (1), which calls the PC's worker (2), whose
//    DataPut wakes the emulator's worker (3) and is answered (4); its SW12Put
//    wakes the emulator's worker (5), which sends the status word to the
//    terminal (6). The chain is measured in slices between the commands.
//
// Both are pinned the same way where the process may use five processors or
// more: the terminal (this thread) and the chain's thread 0 on one, the
// emulator's event thread and timer and the chain's thread 1 on the next,
// the PC station's workers and thread 2 on the third, the emulator
// station's workers and thread 3 on the fourth (pinned = 1). With fewer,
// neither is.
//
// Beside the time: the processor time of the whole process per command and
// per chain round (cpu_us, chain_cpu_us), and the allocations per command
// (every operator new of the process and the framework's MemAlloc).
//
// BM_IdleCpu reports what the stations cost when nothing happens: the
// processor time per second of wall time of the framework's stations alone
// (0) and with the emulator running, its link open and the card reset (1).
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/header_event.h"
#include "common/samples.h"
#include "common/spin_hand_off.h"
#include "common/thread_pinning.h"
#include "cpu_clock.h"
#include "kezo/harness.h"
#include "support/counted_new.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStation = 5;

uint64_t Allocations() { return vorn::testing::CountedNews() + kzh_MemAllocCalls(); }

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
    return bench::Median(std::move(samples));
}

// ---- where the threads run ---------------------------------------------------

// The command's four threads, as the chain numbers them: 0 the terminal, 1
// the event thread, 2 the PC's worker, 3 the emulator's worker.
constexpr int kChainThreads = 4;

struct Placement {
    bool pinned = false;
    std::array<int, kChainThreads> cpus{};
};

Placement PlacementForChain() {
    Placement placement;
    const std::vector<int> usable = bench::UsableCpus();
    // Processor 0 takes most interrupts: stay off it.
    if (usable.size() < 1 + kChainThreads) return placement;
    placement.pinned = true;
    for (size_t t = 0; t < placement.cpus.size(); ++t) placement.cpus[t] = usable[1 + t];
    return placement;
}

// ---- the chain of spin hand-offs ---------------------------------------------

// One thread's mailbox: a sequence word that the sender advances and the
// owner polls, for up to 50 us before it sleeps on a futex (the emulator's
// and the framework's waits poll about as long).
class Mailbox {
public:
    void Post() {
        seq_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) {
            syscall(SYS_futex, reinterpret_cast<uint32_t *>(&seq_), FUTEX_WAKE_PRIVATE, 1, nullptr,
                    nullptr, 0);
        }
    }
    // Returns once the sequence has reached value.
    void WaitFor(uint32_t value) {
        const auto until = Clock::now() + std::chrono::microseconds(50);
        for (uint32_t i = 0;; ++i) {
            if (Reached(seq_.load(std::memory_order_acquire), value)) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if ((i & 63) == 63 && Clock::now() > until) break;
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        for (uint32_t seen; !Reached(seen = seq_.load(std::memory_order_seq_cst), value);) {
            syscall(SYS_futex, reinterpret_cast<uint32_t *>(&seq_), FUTEX_WAIT_PRIVATE, seen, nullptr,
                    nullptr, 0);
        }
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    static bool Reached(uint32_t seen, uint32_t value) { return static_cast<int32_t>(seen - value) >= 0; }

    std::atomic<uint32_t> seq_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// The command's critical path: which thread each hop wakes. Thread 0 is the
// terminal (the caller), 1 the event thread, 2 the PC's worker, 3 the
// emulator's worker.
constexpr std::array<int, 6> kHops = {1, 2, 3, 2, 3, 0};

class Chain {
public:
    // Thread 0 is the caller of Run, placed by it.
    explicit Chain(const Placement &placement) {
        for (int t = 1; t < kChainThreads; ++t) {
            threads_.emplace_back([this, t, placement] {
                if (placement.pinned) bench::PinTo(placement.cpus[static_cast<size_t>(t)]);
                uint32_t received = 0;
                for (;;) {
                    boxes_[t].box.WaitFor(++received);
                    if (stop_.load(std::memory_order_acquire)) return;
                    // The hop after the one that woke this thread.
                    const int next = NextAfter(t, received);
                    boxes_[next].box.Post();
                }
            });
        }
    }
    ~Chain() {
        stop_.store(true, std::memory_order_release);
        for (int t = 1; t < kChainThreads; ++t) {
            // Wakes each thread once more than it waits for in a round.
            for (int i = 0; i < 2; ++i) boxes_[t].box.Post();
        }
        for (std::thread &thread : threads_) thread.join();
    }

    // Runs rounds of the chain, appending each round's microseconds.
    void Run(int rounds, std::vector<double> &samples) {
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            boxes_[kHops[0]].box.Post();
            boxes_[0].box.WaitFor(++rounds_);
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }

private:
    // Thread t has been woken for the received-th time: the hop it makes now
    // is the one after its (received within the round)-th place in kHops.
    static int NextAfter(int t, uint32_t received) {
        int per_round = 0;
        for (int hop : kHops) per_round += hop == t;
        auto place = static_cast<int>((received - 1) % static_cast<uint32_t>(per_round));
        for (size_t h = 0; h < kHops.size(); ++h) {
            if (kHops[h] != t) continue;
            if (place-- == 0) return kHops[h + 1];
        }
        return 0;
    }

    struct alignas(64) Box {
        Mailbox box;
    };
    std::array<Box, kChainThreads> boxes_;
    uint32_t rounds_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// ---- the chain of the system ----------------------------------------------------

// The application: every command header is answered with five data bytes
// and 90 00 from the callback, on the PC station's worker.
DrvRecord *g_handle = nullptr;

int32_t Answer(DrvRecord *, const uint8_t *data, uint32_t length, void *) {
    if (!bench::IsCommandHeader(data, length)) return 0;
    static const uint8_t kAtc[] = {0x9F, 0x36, 0x02, 0x00, 0x2A};
    vorn_DataPut(g_handle, 0xCA, sizeof kAtc, kAtc);
    return vorn_SW12Put(g_handle, 0x9000);
}

void Quiet(void *, const char *, uint32_t) {}

// The emulator on station 5 with the link open and the card reset. Placed,
// the threads that each step starts are pinned to its role's processor;
// pinned says whether every role's threads were found and pinned (the home
// station's workers are not new when an earlier benchmark started them).
struct Session {
    KzStation *station = nullptr;
    VornTerminal *terminal = nullptr;
    bool ready = false;
    bool pinned = false;

    explicit Session(const Placement &placement = {}) {
        kzh_TraceCapture(Quiet, nullptr, 1);
        bench::NewThreads started;
        const auto place = [&](int role) {
            const std::vector<pid_t> threads = started.Since();
            if (!placement.pinned) return true;
            for (pid_t tid : threads) placed_.Pin(tid, placement.cpus[static_cast<size_t>(role)]);
            return !threads.empty();
        };
        kzh_HomeStation();
        bool every_role = place(2);
        station = kzh_StationCreate(kStation);
        every_role = place(3) && every_role;
        uint8_t atr[VORNAPF_ATR_MAX];
        uint32_t atr_length = sizeof atr;
        ready = station != nullptr && vornapf_Register() == 0 && usercfg_Start(0) == 0 &&
                vorn_AppStart(nullptr, kStation) == 0 &&
                vorn_New(&g_handle, Answer, nullptr, kStation) == 0 &&
                vterm_Open(kStation, &terminal) == 0 &&
                vterm_Reset(terminal, VORNAPF_RESET_COLD, atr, &atr_length) == 0;
        // The emulator's event thread and its timer.
        every_role = place(1) && every_role;
        pinned = placement.pinned && every_role;
        if (!pinned) placed_.Release();
    }
    ~Session() {
        placed_.Release();
        if (station == nullptr) return;
        vterm_Close(terminal);
        vorn_Del(g_handle);
        vorn_AppEnd(nullptr, kStation);
        usercfg_End(0);
        vornapf_Unregister();
        kzh_StationDestroy(station);
        kzh_TraceCapture(nullptr, nullptr, 0);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool Command() {
        static const uint8_t kGetData[] = {0x80, 0xCA, 0x9F, 0x36, 0x05};
        uint8_t response[VORNAPF_TRANSFER_MAX + 2];
        uint32_t response_length = sizeof response;
        return vterm_Transmit(terminal, kGetData, sizeof kGetData, response, &response_length) == 0 &&
               response_length == 7;
    }

private:
    // The home station's workers outlive the session: they go back to every
    // processor, as do the rest.
    bench::PinnedThreads placed_;
};

constexpr int kCommands = 3000;
constexpr int kSlice = 300;  // commands between two slices of the chain
constexpr int kWarmUp = 500;
constexpr int kWarmUpRounds = 20;
constexpr auto kSwitchSettle = std::chrono::milliseconds(5);

void BM_TerminalCommandRoundTrip(benchmark::State &state) {
    const Placement wanted = PlacementForChain();
    Session session(wanted);
    if (!session.ready) {
        state.SkipWithError("the chain could not be set up");
        return;
    }
    const double hand_off = HandOffMedianMicros(2000);
    // The chain is placed as the session's threads ended up.
    const Placement placement = session.pinned ? wanted : Placement{};
    const bench::AffinityKept affinity;
    if (placement.pinned) bench::PinTo(placement.cpus[0]);
    Chain chain(placement);
    std::vector<double> chain_samples;
    chain_samples.reserve(kCommands + kSlice);
    std::vector<double> samples;
    samples.reserve(kCommands);
    uint32_t failures = 0;
    // The threads' first calls set up what they keep (framework bookkeeping,
    // the network's kept message): not a command's cost. Which of a
    // station's workers serves a command after a pause (as after each slice
    // of the chain below) is the scheduler's choice, so the warm-up pauses
    // the same way, until each worker is likely to have served.
    for (int round = 0; round < kWarmUpRounds; ++round) {
        std::this_thread::sleep_for(kSwitchSettle);
        for (int i = 0; i < kWarmUp / kWarmUpRounds; ++i) failures += !session.Command();
    }

    double command_cpu = 0, chain_cpu = 0;
    uint64_t allocations = 0;
    double slice_cpu = 0;
    uint64_t slice_allocations = 0;
    int done = 0;
    for (auto _ : state) {
        if (done % kSlice == 0) {
            if (done != 0) {
                command_cpu += bench::ProcessCpuNs() - slice_cpu;
                allocations += Allocations() - slice_allocations;
            }
            // Each side starts once the other's pollers have gone to sleep,
            // so that neither runs against the other's spinning threads.
            std::this_thread::sleep_for(kSwitchSettle);
            const double chain_start = bench::ProcessCpuNs();
            chain.Run(kSlice, chain_samples);
            chain_cpu += bench::ProcessCpuNs() - chain_start;
            std::this_thread::sleep_for(kSwitchSettle);
            slice_cpu = bench::ProcessCpuNs();
            slice_allocations = Allocations();
        }
        const auto start = Clock::now();
        failures += !session.Command();
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        samples.push_back(took);
        state.SetIterationTime(took * 1e-6);
        ++done;
    }
    command_cpu += bench::ProcessCpuNs() - slice_cpu;
    allocations += Allocations() - slice_allocations;

    const double median = bench::Percentile(samples, 0.5);
    const double chain_median = bench::Percentile(chain_samples, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = bench::Percentile(samples, 0.99);
    state.counters["hand_off_median_us"] = hand_off;
    state.counters["ratio"] = hand_off > 0 ? median / hand_off : 0;
    state.counters["hops"] = kHops.size();
    state.counters["chain_median_us"] = chain_median;
    state.counters["chain_p99_us"] = bench::Percentile(chain_samples, 0.99);
    state.counters["ratio_to_chain"] = chain_median > 0 ? median / chain_median : 0;
    state.counters["cpu_us"] = done > 0 ? command_cpu * 1e-3 / done : 0;
    state.counters["chain_cpu_us"] =
        chain_samples.empty() ? 0 : chain_cpu * 1e-3 / static_cast<double>(chain_samples.size());
    state.counters["allocs_per_command"] = done > 0 ? static_cast<double>(allocations) / done : 0;
    state.counters["failures"] = failures;
    state.counters["pinned"] = placement.pinned ? 1 : 0;
}
BENCHMARK(BM_TerminalCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kCommands);

void BM_BareTwoThreadHandOff(benchmark::State &state) {
    for (auto _ : state) state.counters["median_us"] = HandOffMedianMicros(2000);
}
BENCHMARK(BM_BareTwoThreadHandOff)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpinChain(benchmark::State &state) {
    const Placement placement = PlacementForChain();
    const bench::AffinityKept affinity;
    if (placement.pinned) bench::PinTo(placement.cpus[0]);
    Chain chain(placement);
    std::vector<double> samples;
    for (auto _ : state) {
        const double cpu_start = bench::ProcessCpuNs();
        samples.clear();
        chain.Run(2000, samples);
        state.counters["chain_cpu_us"] = (bench::ProcessCpuNs() - cpu_start) * 1e-3 / 2000;
        state.counters["chain_median_us"] = bench::Median(samples);
    }
}
BENCHMARK(BM_SpinChain)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Processor time per second while the stations have nothing to do, after
// some work so that every thread has been woken at least once, and after
// the polls that the last work left have run out.
void BM_IdleCpu(benchmark::State &state) {
    const bool with_emulator = state.range(0) != 0;
    state.SetLabel(with_emulator ? "stations + emulator" : "stations");
    KzStation *bare = nullptr;
    std::unique_ptr<Session> session;
    if (with_emulator) {
        session = std::make_unique<Session>();
        if (!session->ready) {
            state.SkipWithError("the chain could not be set up");
            return;
        }
        for (int i = 0; i < 200; ++i) session->Command();
    } else {
        bare = kzh_StationCreate(kStation);
        if (bare == nullptr) {
            state.SkipWithError("no station");
            return;
        }
    }
    constexpr auto kSettle = std::chrono::milliseconds(100);
    constexpr auto kIdle = std::chrono::milliseconds(1000);
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        const double cpu_start = bench::ProcessCpuNs();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kIdle);
        const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        // Milliseconds of processor time per second; 1000 is one core busy.
        state.counters["idle_cpu_ms_per_s"] = (bench::ProcessCpuNs() - cpu_start) / wall_ns * 1e3;
    }
    session.reset();
    if (bare != nullptr) kzh_StationDestroy(bare);
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
