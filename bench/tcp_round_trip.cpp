// A method over the network between processes: vorn_ATRGet on a link to
// the reference emulator hosted by `vorn station` in another process, over
// TCP loopback, against a raw TCP exchange of the same bytes with a bare
// server process, measured in the same run.
//
//   round_trip/plain, round_trip/tls: one call at a time against a raw
//     ping-pong; the counter "ratio" is the median over the rounds of the
//     call's round trip over the ping-pong's (goal: at most 1.15);
//     "call_us" and "raw_us" are the medians of the rounds' means per
//     exchange, "call_p99_us" and "raw_p99_us" the p99 of single exchanges.
//   in_flight/plain, in_flight/tls: 8 threads calling on one link against
//     one raw connection that keeps 8 requests in flight; "ratio" is the
//     calls per second over the raw exchanges per second (goal: at least 0.9).
//   The cost of TLS is the tls rows beside the plain ones (the raw baseline
//   is plain TCP in both).
//
// The bytes of the raw exchange are those the transport counted for one
// call (kzh_NetworkBytes). The calling threads are pinned to the same
// processors in both measurements, after both servers and the network's
// threads have started, so that these are not pinned.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/station_child.h"
#include "common/thread_pinning.h"
#include "kezo/harness.h"
#include "kezo/network.h"
#include "net/credentials.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace {

using Clock = std::chrono::steady_clock;
// Rounds of RoundTrip. The odd count gives Median a true middle: 15 sorted values, index 15 / 2 =
// 7, with seven on either side.
constexpr int kRounds = 15;
constexpr int kCallsPerRound = 2000;
constexpr int kInFlight = 8;
// Length of each half of an InFlight round: five rounds of two halves take at least 5 * 2 * 300 ms
// = 3 s.
constexpr auto kThroughputSlice = std::chrono::milliseconds(300);

// Binds only the calling thread. The index wraps, so callers may pass more than the machine has:
// on 4 processors Pin(5) selects 5 % 4 = 1. hardware_concurrency may return 0 when the count is
// unknown, and the max keeps the modulo from dividing by zero.
void Pin(unsigned cpu) {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu % count, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Takes a copy, so sorting leaves the caller's samples in round order. Of an even count it returns
// the upper middle value (index 2 of 4), and of none 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

// TCP is a byte stream, so one read may return only part of a message; the loop goes on until
// exactly size bytes are in. End of stream and an error both give false, and the buffer may then
// be partly filled.
bool ReadAll(int fd, uint8_t *data, size_t size) {
    while (size != 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
// The counterpart of ReadAll: a write may accept fewer bytes than offered, and the rest is offered
// again from where it stopped.
bool WriteAll(int fd, const uint8_t *data, size_t size) {
    while (size != 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- the raw baseline: a server process answering `reply` bytes per
// `request` bytes read ------------------------------------------------------
struct RawServer {
    // Stays -1 until the fork. The destructor must test for a positive value, because kill with -1
    // signals every process the caller may signal.
    pid_t pid = -1;
    uint16_t port = 0;

    // Binds and listens before it forks, so a client can connect as soon as this returns: the
    // kernel queues the connection until the child reaches accept. The child serves a single
    // connection.
    bool Start(size_t request, size_t reply) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address still has port 0 here, which lets the kernel choose a free port; getsockname
        // then writes the chosen one back into address.
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::accept(listener, nullptr, nullptr);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::vector<uint8_t> in(request), out(reply, 0x5A);
            // The server replies only once a whole request is in. The loop ends when the client
            // closes its socket, and the child then leaves through _exit, so that the exit
            // handlers copied from the benchmark process do not run in it.
            while (ReadAll(fd, in.data(), in.size()) && WriteAll(fd, out.data(), out.size())) {
            }
            ::_exit(0);
        }
        ::close(listener);
        return pid > 0;
    }
    // Kills the child even if it is still blocked in accept, and waits for it so that no zombie is
    // left behind.
    ~RawServer() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Returns a connected socket that the caller must close, or -1.
int RawConnect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back a small request while earlier data is
    // unacknowledged, which is the normal state when InFlight keeps several requests outstanding.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// ---- the system: `vorn station` hosting the emulator, this process as the
// PC's station with a link to it -------------------------------------------
class RemoteLink {
public:
    bool Start(bool tls, std::string *error) {
        folder_ = (std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ + "/station");
        std::string made;
        if (!kezo::net::MakeAuthority(folder_, 2, &made) || !kezo::net::MakeStation(folder_, 5, folder_, 2, &made) ||
            !kezo::net::MakeStation(folder_, 1, folder_, 2, &made)) {
            *error = made;
            return false;
        }
        std::ofstream(folder_ + "/station/KEZO.INI")
            << "[Network]\nNode=5\nListen=127.0.0.1:0\n"
            << (tls ? "Authority=" + folder_ + "/authority.crt\nCertificate=" + folder_ + "/station-5.crt\nKey=" +
                          folder_ + "/station-5.key\n"
                    : std::string("Plaintext=loopback\n"));
        station_ = bench::StartStation(folder_ + "/station");
        if (station_.port == 0) {
            *error = "vorn station did not start";
            return false;
        }
        kzh_ProfileSet("Network:Node", "1");
        kzh_ProfileSet("Network:Station05", ("127.0.0.1:" + std::to_string(station_.port)).c_str());
        if (tls) {
            kzh_ProfileSet("Network:Authority", (folder_ + "/authority.crt").c_str());
            kzh_ProfileSet("Network:Certificate", (folder_ + "/station-1.crt").c_str());
            kzh_ProfileSet("Network:Key", (folder_ + "/station-1.key").c_str());
        } else {
            kzh_ProfileSet("Network:Plaintext", "loopback");
        }
        if (kzh_NetworkStart() != 0) {
            *error = kzh_NetworkError();
            return false;
        }
        started_ = true;
        if (usercfg_Start(0) != 0 || vorn_AppStart(nullptr, 5) != 0 ||
            vorn_New(&handle_, nullptr, nullptr, 5) != 0) {
            *error = "no link to the emulator";
            return false;
        }
        const uint8_t atr[] = {0x3B, 0x02, 0x14, 0x50};
        return vorn_ATRSet(handle_, VORNAPF_RESET_COLD, sizeof atr, atr) == 0;
    }

    // One measured operation; 0 means success. The buffer and its length are locals, so InFlight's
    // threads can call this at the same time and share only the handle. The length goes in as the
    // buffer's capacity and is therefore set anew for each call.
    int32_t Call() {
        uint8_t atr[VORNAPF_ATR_MAX];
        uint32_t length = sizeof atr;
        return vorn_ATRGet(handle_, VORNAPF_RESET_COLD, &length, atr);
    }
    DrvRecord *Handle() const { return handle_; }

    ~RemoteLink() {
        if (handle_ != nullptr) vorn_Del(handle_);
        if (started_) {
            vorn_AppEnd(nullptr, 5);
            usercfg_End(0);
            kzh_NetworkStop();
        }
        kzh_ProfileClear();
        bench::StopStations({station_});
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

private:
    std::string folder_;
    bench::StationChild station_;
    bool started_ = false;
    DrvRecord *handle_ = nullptr;
};

// The bytes one call puts on the wire, each way.
void BytesPerCall(RemoteLink &link, size_t *request, size_t *reply) {
    // The counters already hold the traffic of Start, so only the difference over the calls
    // counts. The division drops the remainder: 6437 bytes over 100 calls give 64.
    uint64_t sent0 = 0, received0 = 0, sent1 = 0, received1 = 0;
    kzh_NetworkBytes(&sent0, &received0);
    constexpr int kCalls = 100;
    for (int i = 0; i < kCalls; ++i) link.Call();
    kzh_NetworkBytes(&sent1, &received1);
    *request = static_cast<size_t>((sent1 - sent0) / kCalls);
    *reply = static_cast<size_t>((received1 - received0) / kCalls);
}

// Both sides of one measurement: the link to the station process, and the
// raw server answering as many bytes as one call puts on the wire each way.
struct Measured {
    RemoteLink link;
    RawServer raw;
    int fd = -1;
    size_t request = 0, reply = 0;

    // False (and the benchmark skipped with the reason) when either side
    // could not be set up.
    bool Start(benchmark::State &state, bool tls) {
        std::string error;
        if (!link.Start(tls, &error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        BytesPerCall(link, &request, &reply);
        fd = raw.Start(request, reply) ? RawConnect(raw.port) : -1;
        if (fd < 0) {
            state.SkipWithError("no raw server");
            return false;
        }
        return true;
    }
    ~Measured() {
        if (fd >= 0) ::close(fd);
    }
};

void RoundTrip(benchmark::State &state, bool tls) {
    const bench::AffinityKept affinity;
    Measured measured;
    if (!measured.Start(state, tls)) return;
    // Only the calling thread: a process or thread started after this would
    // inherit the processor.
    Pin(1);
    RemoteLink &link = measured.link;
    const int fd = measured.fd;
    const size_t request = measured.request, reply = measured.reply;
    std::vector<uint8_t> out(request, 0xA5), in(reply);
    std::vector<double> calls, pings, ratios;
    // The time after each exchange, for the single exchanges' p99; a round's
    // mean is its last stamp less its first, as without them.
    std::vector<Clock::time_point> stamps(kCallsPerRound + 1);
    std::vector<double> single_calls, single_pings;
    const auto singles = [&stamps](std::vector<double> *into) {
        for (int i = 0; i < kCallsPerRound; ++i)
            into->push_back(std::chrono::duration<double, std::micro>(stamps[i + 1] - stamps[i]).count());
        return std::chrono::duration<double, std::micro>(stamps.back() - stamps.front()).count() / kCallsPerRound;
    };
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            stamps[0] = Clock::now();
            for (int i = 0; i < kCallsPerRound; ++i) {
                WriteAll(fd, out.data(), out.size());
                ReadAll(fd, in.data(), in.size());
                stamps[i + 1] = Clock::now();
            }
            const double ping = singles(&single_pings);
            int failed = 0;
            stamps[0] = Clock::now();
            for (int i = 0; i < kCallsPerRound; ++i) {
                failed += link.Call() != 0;
                stamps[i + 1] = Clock::now();
            }
            const double call = singles(&single_calls);
            if (failed != 0) state.SkipWithError("a call failed");
            pings.push_back(ping);
            calls.push_back(call);
            ratios.push_back(call / ping);
        }
    }
    state.counters["call_us"] = Median(calls);
    state.counters["raw_us"] = Median(pings);
    state.counters["ratio"] = Median(ratios);
    state.counters["call_p99_us"] = Percentile(single_calls, 0.99);
    state.counters["raw_p99_us"] = Percentile(single_pings, 0.99);
    state.counters["request_bytes"] = static_cast<double>(request);
    state.counters["reply_bytes"] = static_cast<double>(reply);
}

void InFlight(benchmark::State &state, bool tls) {
    const bench::AffinityKept affinity;
    Measured measured;
    if (!measured.Start(state, tls)) return;
    RemoteLink &link = measured.link;
    const int fd = measured.fd;
    const size_t request = measured.request, reply = measured.reply;
    std::vector<double> call_rates, raw_rates, ratios;
    std::vector<uint8_t> out(request, 0xA5), in(reply);
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            // Raw: 8 requests in flight on one connection, one more per answer.
            Pin(1);
            for (int i = 0; i < kInFlight; ++i) WriteAll(fd, out.data(), out.size());
            uint64_t answered = 0;
            auto start = Clock::now();
            while (Clock::now() - start < kThroughputSlice) {
                ReadAll(fd, in.data(), in.size());
                ++answered;
                WriteAll(fd, out.data(), out.size());
            }
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            for (int i = 0; i < kInFlight; ++i) ReadAll(fd, in.data(), in.size());
            const double raw_rate = static_cast<double>(answered) / seconds;

            // The system: 8 threads calling on the one link.
            std::atomic<bool> stop{false};
            std::atomic<uint64_t> calls{0};
            std::vector<std::thread> threads;
            start = Clock::now();
            for (int t = 0; t < kInFlight; ++t) {
                threads.emplace_back([&, t] {
                    Pin(1 + static_cast<unsigned>(t));
                    while (!stop.load(std::memory_order_relaxed)) {
                        link.Call();
                        calls.fetch_add(1, std::memory_order_relaxed);
                    }
                });
            }
            std::this_thread::sleep_for(kThroughputSlice);
            stop = true;
            for (auto &thread : threads) thread.join();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const double call_rate = static_cast<double>(calls.load()) / seconds;
            raw_rates.push_back(raw_rate);
            call_rates.push_back(call_rate);
            ratios.push_back(call_rate / raw_rate);
        }
    }
    state.counters["calls_per_s"] = Median(call_rates);
    state.counters["raw_per_s"] = Median(raw_rates);
    state.counters["ratio"] = Median(ratios);
}

void BM_RoundTripPlain(benchmark::State &state) { RoundTrip(state, false); }
void BM_RoundTripTls(benchmark::State &state) { RoundTrip(state, true); }
void BM_InFlightPlain(benchmark::State &state) { InFlight(state, false); }
void BM_InFlightTls(benchmark::State &state) { InFlight(state, true); }

// One iteration per row, because the rounds are inside the body. The framework's own time column
// thus covers all rounds, raw halves included; the results are in the counters.
BENCHMARK(BM_RoundTripPlain)->Name("round_trip/plain")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripTls)->Name("round_trip/tls")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InFlightPlain)->Name("in_flight/plain")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InFlightTls)->Name("in_flight/tls")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
