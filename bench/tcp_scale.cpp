// Scale of the network between processes: this process as the PC's
// station, 32 `vorn station` processes (stations 2..33) on loopback, one
// thread per station calling that station's terminal driver (a request and
// its answer each time) for a while, all at once. Reported: the calls per
// second reached in all, the memory of a station process (resident set,
// median over the stations) and of this process, and against that the same
// calls to 32 stations in this one process over the in-process network, as
// the baseline of the ratio (and the memory a station takes there).
//
// And the same 32 stations as emulator stations over TLS: the PC's station
// linked to each emulator (the library's one link to the first, the others
// reached as that link reaches its emulator: VORN:Y through the library's
// proxy class, the event path set to the same VORN:X), one thread per station
// calling a method and sending a command through the station's terminal,
// which the emulator hands to the application as an event that the
// application answers from its callback with two method calls. Reported:
// method calls and events per second with all 32 at once, against one link
// alone as the baseline of the ratio; the resident set of a station process
// (median and largest) and how much this process grew per link.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/station_child.h"
#include "emulator_link.h"
#include "framework/records.h"
#include "framework/release.h"
#include "kezo/harness.h"
#include "kezo/network.h"
#include "net/credentials.h"
#include "remote/wire.h"
#include "tools/net/remote_terminal.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStations = 32;
// Node 1 is left to this process, so the last station is 33. Paths and profile keys write the
// number as two hex digits: station 10 is Station0A, station 33 is Station21.
constexpr uint32_t kFirstNode = 2;
constexpr auto kSlice = std::chrono::seconds(2);

using bench::StationChild;

// A fresh folder for a benchmark's stations (one below it each), with an
// empty KEZO.INI for this process.
std::string FreshFolder(const std::string &name) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/KEZO.INI") << "";
    return folder;
}

// Where this process's station finds station kFirstNode + i: at stations[i].
void ProfileStations(const std::vector<StationChild> &stations) {
    for (uint32_t i = 0; i < stations.size(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "Network:Station%02X", kFirstNode + i);
        kzh_ProfileSet(key, ("127.0.0.1:" + std::to_string(stations[i].port)).c_str());
    }
}

// What one thread per item did in the slice, each doing rounds of
// round(item) (how many of its calls failed) until it was over.
struct Slice {
    uint64_t rounds = 0, failures = 0;
    double seconds = 0;
};

template <typename Item, typename Round>
Slice RunSlice(const std::vector<Item> &items, Round round) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (const Item &item : items) {
        threads.emplace_back([&, item] {
            uint64_t mine = 0, bad = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                bad += round(item);
                ++mine;
            }
            rounds += mine;
            failures += bad;
        });
    }
    std::this_thread::sleep_for(kSlice);
    stop = true;
    for (auto &thread : threads) thread.join();
    return {rounds.load(), failures.load(), std::chrono::duration<double>(Clock::now() - start).count()};
}

// Resident set of a process in KiB.
double ResidentKiB(pid_t pid) {
    // Zero selects this process.
    std::ifstream status("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    // For "VmRSS:    5120 kB" the six characters of the label are cut off, and stod skips the
    // blanks and stops at the unit, giving 5120.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

// The resident set of each station process, smallest first.
std::vector<double> SortedResidents(const std::vector<StationChild> &stations) {
    std::vector<double> resident;
    for (const StationChild &station : stations) resident.push_back(ResidentKiB(station.pid));
    std::sort(resident.begin(), resident.end());
    return resident;
}

double Run(const std::vector<DrvRecord *> &proxies, uint64_t *failed);

// This process's proxies for the terminal drivers VTERM:T of the stations,
// as many as were found.
std::vector<DrvRecord *> FindTerminals() {
    std::vector<DrvRecord *> proxies;
    for (uint32_t i = 0; i < kStations; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, ":Network:Station%02X:VTERM:T", kFirstNode + i);
        DrvRecord *proxy = nullptr;
        if (drv_Find(path, 0, &proxy, 0) == 0) proxies.push_back(proxy);
    }
    return proxies;
}

int32_t Detached(uint8_t *, uint32_t, uint32_t *room, DrvRecord *) {
    *room = 0;
    return 0;
}

// The baseline: the same calls to 32 stations of this process, each with a
// driver VTERM:T that answers as the station host's does to this request.
double InProcessRate(double *rss_per_station_ki_b) {
    const double before = ResidentKiB(0);
    std::vector<KzStation *> local;
    std::vector<DrvRecord *> drivers;
    for (uint32_t i = 0; i < kStations; ++i) {
        KzStation *station = kzh_StationCreate(kFirstNode + i);
        local.push_back(station);
        KzStation *previous = kzh_Enter(station);
        void *object = nullptr;
        obj_Create(&object, sizeof(DrvRecord), drv_DefaultHandler, kObjCreateOption);
        auto *driver = static_cast<DrvRecord *>(object);
        std::snprintf(driver->FullName, kFullNameSize, "VTERM:T");
        driver->RequestHandler = &Detached;
        drv_Open(driver, 0, 0);
        drivers.push_back(driver);
        kzh_Enter(previous);
    }
    const std::vector<DrvRecord *> proxies = FindTerminals();
    *rss_per_station_ki_b = (ResidentKiB(0) - before) / kStations;
    uint64_t failed = 0;
    const double rate = proxies.size() == kStations ? Run(proxies, &failed) : 0;
    for (DrvRecord *proxy : proxies) vorn::Release(proxy);
    for (uint32_t i = 0; i < kStations; ++i) {
        KzStation *previous = kzh_Enter(local[i]);
        drv_Close(drivers[i], 0);
        vorn::Release(drivers[i]);
        kzh_Enter(previous);
        kzh_StationDestroy(local[i]);
    }
    return failed == 0 ? rate : 0;
}

// One call: the terminal driver's "detach" request, which it answers at once.
int32_t Call(DrvRecord *proxy) {
    // Buffer and length are set anew for each call, since the answer may change both: Detached,
    // for one, sets its length to 0.
    uint8_t buffer[16] = {6};
    uint32_t length = sizeof buffer;
    return net_Transact(proxy, buffer, 1, &length, 0);
}

// Calls from one thread per proxy for the slice; calls per second in all.
double Run(const std::vector<DrvRecord *> &proxies, uint64_t *failed) {
    const Slice slice = RunSlice(proxies, [](DrvRecord *proxy) { return uint64_t{Call(proxy) != 0}; });
    *failed = slice.failures;
    return static_cast<double>(slice.rounds) / slice.seconds;
}

void BM_ThirtyTwoStationProcesses(benchmark::State &state) {
    const std::string folder = FreshFolder("vorn-scale");
    std::vector<StationChild> stations;
    for (uint32_t i = 0; i < kStations; ++i) {
        const uint32_t node = kFirstNode + i;
        const std::string dir = folder + "/station" + std::to_string(node);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/KEZO.INI") << "[Network]\nNode=" << node << "\nListen=127.0.0.1:0\nPlaintext=loopback\n";
        stations.push_back(bench::StartStation(dir));
    }
    kzh_ProfileSet("Network:Node", "1");
    kzh_ProfileSet("Network:Plaintext", "loopback");
    ProfileStations(stations);
    auto terminals = std::make_unique<vorn::tool::NetobjClass>();
    std::vector<DrvRecord *> proxies;
    double in_process_rss_ki_b = 0;
    const bool registered = terminals->Status() == 0;
    const double in_process_rate = registered ? InProcessRate(&in_process_rss_ki_b) : 0;
    if (!registered || kzh_NetworkStart() != 0) {
        state.SkipWithError(kzh_NetworkError());
    } else {
        proxies = FindTerminals();
        if (proxies.size() != kStations) state.SkipWithError("not every station was found");
    }
    for (auto _ : state) {
        if (proxies.size() != kStations) break;
        uint64_t failed = 0;
        const double rate = Run(proxies, &failed);
        const std::vector<double> resident = SortedResidents(stations);
        state.counters["calls_per_s"] = rate;
        state.counters["inprocess_calls_per_s"] = in_process_rate;
        state.counters["ratio"] = in_process_rate > 0 ? rate / in_process_rate : 0;
        state.counters["inprocess_station_kib"] = in_process_rss_ki_b;
        state.counters["failed"] = static_cast<double>(failed);
        state.counters["station_rss_kib"] = resident[resident.size() / 2];
        state.counters["pc_rss_kib"] = ResidentKiB(0);
        state.counters["connections"] = kzh_NetworkConnections();
    }
    for (DrvRecord *proxy : proxies) vorn::Release(proxy);
    terminals.reset();
    kzh_NetworkStop();
    kzh_ProfileClear();
    bench::StopStations(stations);
    std::filesystem::remove_all(folder);
}

// --- 32 emulator links ---

using vorn::testing::AnswerGetData;
using vorn::testing::CloseEmulatorLink;
using vorn::testing::EmulatorLink;
using vorn::testing::EventValue;
using vorn::testing::kGetDataIns;
using vorn::testing::OpenEmulatorLink;

constexpr uint32_t kPatienceMs = 20000;

// The application: each command header answered with three bytes and 90 00
// (two method calls), found by the station in the header's P1.
struct Answerer {
    std::vector<EmulatorLink *> by_node = std::vector<EmulatorLink *>(256, nullptr);
    std::atomic<uint64_t> events{0}, failed{0};

    static int32_t CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
        auto *self = static_cast<Answerer *>(param);
        const std::vector<uint8_t> type = EventValue(data, length, VORNAPF_TAG_EVENT);
        if (type.size() != 1 || type[0] != VORNAPF_EVENT_HEADER) return 0;
        const std::vector<uint8_t> header = EventValue(data, length, VORNAPF_TAG_HEADER);
        EmulatorLink *link = header.size() == 5 ? self->by_node[header[2]] : nullptr;
        ++self->events;
        const uint8_t answer[3] = {header.size() == 5 ? header[2] : uint8_t{0}, 0, 1};
        if (link == nullptr || AnswerGetData(link->handle, answer, sizeof answer) != 0) ++self->failed;
        return 0;
    }
};

// Rounds on the links, one thread each, for the slice: a method call and a
// command (whose event the application answers with two more). Method calls
// per second in all; *failed counts what went wrong.
double RunLinks(const std::vector<EmulatorLink *> &links, uint64_t *rounds_out, uint64_t *failed) {
    const Slice slice = RunSlice(links, [](EmulatorLink *link) {
        const uint8_t command[5] = {0x80, kGetDataIns, static_cast<uint8_t>(link->node), 0, 0x03};
        const uint8_t expected[5] = {static_cast<uint8_t>(link->node), 0, 1, 0x90, 0x00};
        uint64_t bad = 0;
        uint8_t info[VORN_INFO_SIZE];
        bad += vorn_SysInfoGet(link->handle, info) != 0;
        uint8_t response[16];
        uint32_t length = sizeof response;
        bad += link->terminal.Transmit(command, sizeof command, response, &length) != 0 ||
               length != sizeof expected || std::memcmp(response, expected, length) != 0;
        return bad;
    });
    *rounds_out = slice.rounds;
    *failed = slice.failures;
    // Each round: SysInfoGet and Transmit here, DataPut and SW12Put in the callback.
    return 4.0 * static_cast<double>(slice.rounds) / slice.seconds;
}

void BM_ThirtyTwoEmulatorLinks(benchmark::State &state) {
    const std::string folder = FreshFolder("vorn-links");
    std::string error;
    bool made = kezo::net::MakeAuthority(folder, 1, &error) && kezo::net::MakeStation(folder, 1, folder, 1, &error);
    auto file = [&](const std::string &name) { return folder + "/" + name; };
    std::vector<StationChild> stations;
    for (uint32_t i = 0; made && i < kStations; ++i) {
        const uint32_t node = kFirstNode + i;
        made = kezo::net::MakeStation(folder, node, folder, 1, &error);
        const std::string dir = folder + "/station" + std::to_string(node);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/KEZO.INI") << "[Network]\nNode=" << node << "\nListen=127.0.0.1:0\nAuthority="
                                         << file(kezo::net::kAuthorityCertFile)
                                         << "\nCertificate=" << file(kezo::net::StationCertFile(node))
                                         << "\nKey=" << file(kezo::net::StationKeyFile(node))
                                         << "\nCallTimeout=" << kPatienceMs << "\n";
        stations.push_back(bench::StartStation(dir));
    }
    const double pc_before_network = ResidentKiB(0);
    kzh_ProfileSet("Network:Node", "1");
    kzh_ProfileSet("Network:Authority", file(kezo::net::kAuthorityCertFile).c_str());
    kzh_ProfileSet("Network:Certificate", file(kezo::net::StationCertFile(1)).c_str());
    kzh_ProfileSet("Network:Key", file(kezo::net::StationKeyFile(1)).c_str());
    kzh_ProfileSet("Network:CallTimeout", std::to_string(kPatienceMs).c_str());
    ProfileStations(stations);
    Answerer answerer;
    std::vector<std::unique_ptr<EmulatorLink>> links;
    std::unique_ptr<vorn::tool::NetobjClass> terminals;
    bool started = false;
    double pc_before_links = 0, pc_after_links = 0;
    if (!made) {
        state.SkipWithError(error.c_str());
    } else if (kzh_NetworkStart() != 0 || usercfg_Start(0) != 0) {
        state.SkipWithError(kzh_NetworkError());
    } else {
        started = true;
        terminals = std::make_unique<vorn::tool::NetobjClass>();
        pc_before_links = ResidentKiB(0);
        for (uint32_t i = 0; i < kStations; ++i) {
            links.push_back(std::make_unique<EmulatorLink>());
            links.back()->node = kFirstNode + i;
            answerer.by_node[kFirstNode + i] = links.back().get();
            if (!OpenEmulatorLink(*links.back(), i == 0, &Answerer::CallBack, &answerer, kPatienceMs).empty()) {
                state.SkipWithError("an emulator link did not open");
                break;
            }
        }
        pc_after_links = ResidentKiB(0);
    }
    for (auto _ : state) {
        if (!started || links.size() != kStations) break;
        uint64_t one_rounds = 0, rounds = 0, failed_one = 0, failed_all = 0;
        const double one = RunLinks({links.front().get()}, &one_rounds, &failed_one);
        std::vector<EmulatorLink *> all;
        for (auto &link : links) all.push_back(link.get());
        const uint64_t events_before = answerer.events.load();
        const auto start = Clock::now();
        const double rate = RunLinks(all, &rounds, &failed_all);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::vector<double> resident = SortedResidents(stations);
        state.counters["calls_per_s"] = rate;
        state.counters["events_per_s"] = static_cast<double>(answerer.events.load() - events_before) / seconds;
        state.counters["one_link_calls_per_s"] = one;
        state.counters["ratio"] = one > 0 ? rate / one : 0;
        state.counters["failed"] = static_cast<double>(failed_one + failed_all + answerer.failed.load());
        state.counters["station_rss_kib"] = resident[resident.size() / 2];
        state.counters["station_rss_max_kib"] = resident.back();
        state.counters["pc_rss_kib"] = ResidentKiB(0);
        state.counters["pc_network_kib"] = pc_before_links - pc_before_network;
        state.counters["pc_kib_per_link"] = (pc_after_links - pc_before_links) / kStations;
    }
    for (auto &link : links) CloseEmulatorLink(*link);
    terminals.reset();
    if (started) usercfg_End(0);
    kzh_NetworkStop();
    kzh_ProfileClear();
    bench::StopStations(stations);
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_ThirtyTwoEmulatorLinks)->Name("scale/32_emulator_links")->Iterations(1)->Unit(benchmark::kMillisecond);

// One iteration, as each already lasts a whole slice.
BENCHMARK(BM_ThirtyTwoStationProcesses)->Name("scale/32_station_processes")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
