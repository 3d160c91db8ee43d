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
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/records.h"
#include "kezo/harness.h"
#include "kezo/network.h"
#include "framework/release.h"
#include "net/credentials.h"
#include "remote/wire.h"
#include "remote_terminal.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStations = 32;
constexpr uint32_t kFirstNode = 2;
constexpr auto kSlice = std::chrono::seconds(2);

struct Station {
    pid_t pid = -1;
    uint16_t port = 0;
};

uint16_t WaitForPort(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    const std::regex listening("listening on port ([0-9]+)");
    std::smatch match;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        if (std::regex_search(text, match, listening)) return static_cast<uint16_t>(std::stoi(match[1]));
    }
    return 0;
}

Station Spawn(const std::string &folder) {
    Station station;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return station;
    station.pid = ::fork();
    if (station.pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(out[1], 1);
        const int log = ::open("station.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 2);
        ::execl(VORN_TOOL_PATH, VORN_TOOL_PATH, "station", "--apps", VORNAPF_APP_FOLDER, nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    station.port = WaitForPort(out[0]);
    ::close(out[0]);
    return station;
}

// Resident set of a process in KiB.
double ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

double Run(const std::vector<DrvRecord *> &proxies, uint64_t *failed);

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
    std::vector<DrvRecord *> proxies;
    for (uint32_t i = 0; i < kStations; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, ":Network:Station%02X:VTERM:T", kFirstNode + i);
        DrvRecord *proxy = nullptr;
        if (drv_Find(path, 0, &proxy, 0) == 0) proxies.push_back(proxy);
    }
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
    uint8_t buffer[16] = {6};
    uint32_t length = sizeof buffer;
    return net_Transact(proxy, buffer, 1, &length, 0);
}

// Calls from one thread per proxy for the slice; calls per second in all.
double Run(const std::vector<DrvRecord *> &proxies, uint64_t *failed) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (DrvRecord *proxy : proxies) {
        threads.emplace_back([&, proxy] {
            uint64_t mine = 0, bad = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                bad += Call(proxy) != 0;
                ++mine;
            }
            calls += mine;
            failures += bad;
        });
    }
    std::this_thread::sleep_for(kSlice);
    stop = true;
    for (auto &thread : threads) thread.join();
    *failed = failures.load();
    return static_cast<double>(calls.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ThirtyTwoStationProcesses(benchmark::State &state) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("vorn-scale-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/KEZO.INI") << "";
    std::vector<Station> stations;
    for (uint32_t i = 0; i < kStations; ++i) {
        const uint32_t node = kFirstNode + i;
        const std::string dir = folder + "/station" + std::to_string(node);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/KEZO.INI") << "[Network]\nNode=" << node << "\nListen=127.0.0.1:0\nPlaintext=loopback\n";
        stations.push_back(Spawn(dir));
    }
    kzh_ProfileSet("Network:Node", "1");
    kzh_ProfileSet("Network:Plaintext", "loopback");
    for (uint32_t i = 0; i < kStations; ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "Network:Station%02X", kFirstNode + i);
        kzh_ProfileSet(key, ("127.0.0.1:" + std::to_string(stations[i].port)).c_str());
    }
    auto terminals = std::make_unique<vorn::testing::NetobjClass>();
    std::vector<DrvRecord *> proxies;
    double in_process_rss_ki_b = 0;
    const bool registered = terminals->Status() == 0;
    const double in_process_rate = registered ? InProcessRate(&in_process_rss_ki_b) : 0;
    if (!registered || kzh_NetworkStart() != 0) {
        state.SkipWithError(kzh_NetworkError());
    } else {
        for (uint32_t i = 0; i < kStations; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, ":Network:Station%02X:VTERM:T", kFirstNode + i);
            DrvRecord *proxy = nullptr;
            if (drv_Find(path, 0, &proxy, 0) == 0) proxies.push_back(proxy);
        }
        if (proxies.size() != kStations) state.SkipWithError("not every station was found");
    }
    for (auto _ : state) {
        if (proxies.size() != kStations) break;
        uint64_t failed = 0;
        const double rate = Run(proxies, &failed);
        std::vector<double> resident;
        for (const Station &station : stations) resident.push_back(ResidentKiB(station.pid));
        std::sort(resident.begin(), resident.end());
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
    for (const Station &station : stations) {
        if (station.pid > 0) ::kill(station.pid, SIGTERM);
    }
    for (const Station &station : stations) {
        if (station.pid > 0) ::waitpid(station.pid, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
}

// --- 32 emulator links ---

constexpr uint32_t kPatienceMs = 20000;
constexpr uint8_t kGetDataIns = 0xCA;

std::vector<uint8_t> EventValue(const uint8_t *data, uint32_t length, uint8_t tag) {
    const uint8_t *value = nullptr;
    uint32_t value_length = 0;
    if (vornapf_EventFind(data, length, tag, &value, &value_length) != 0) return {};
    return {value, value + value_length};
}

struct EmulatorLink {
    uint32_t node = 0;
    DrvRecord *handle = nullptr;
    bool own_reference = false;
    vorn::testing::RemoteTerminal terminal;
};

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
        if (link == nullptr || vorn_DataPut(link->handle, kGetDataIns, sizeof answer, answer) != 0 ||
            vorn_SW12Put(link->handle, 0x9000) != 0)
            ++self->failed;
        return 0;
    }
};

int32_t SetEventPath(DrvRecord *handle, const std::string &path) {
    std::vector<uint8_t> form = {2};
    if (!path.empty()) {
        form.insert(form.end(), path.begin(), path.end());
        form.push_back(0);
    }
    uint32_t reply_length = 0;
    return vorn_SysCfg(handle, static_cast<uint32_t>(form.size()), form.data(), &reply_length, nullptr);
}

int32_t OpenEmulatorLink(EmulatorLink &link, Answerer &answerer, bool first) {
    if (int32_t status = vorn_AppStart(nullptr, link.node)) return status;
    if (first) {
        if (int32_t status = vorn_New(&link.handle, &Answerer::CallBack, &answerer, link.node)) return status;
    } else {
        char path[64];
        std::snprintf(path, sizeof path, ":Network:Station%02X:VORN:Y", link.node);
        if (int32_t status = drv_Find(path, 0, &link.handle, 0)) return status;
        link.own_reference = true;
        if (int32_t status = SetEventPath(link.handle, ":Network:Station01:VORN:X")) return status;
    }
    uint32_t block[VORN_CFG_WORDS];
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    block[VORNAPF_CFG_APP_TIMEOUT_MS] = kPatienceMs;
    if (int32_t status = vorn_Cfg(link.handle, block)) return status;
    if (int32_t status = link.terminal.Open(link.node)) return status;
    if (int32_t status = link.terminal.SetWaitTime(kPatienceMs)) return status;
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    return link.terminal.Reset(VORNAPF_RESET_COLD, atr, &atr_length);
}

void CloseEmulatorLink(EmulatorLink &link) {
    link.terminal.Close();
    if (link.own_reference) {
        SetEventPath(link.handle, "");
        vorn::ReleaseAndClear(link.handle);
    } else if (link.handle != nullptr) {
        vorn_Del(link.handle);
        link.handle = nullptr;
    }
    vorn_AppEnd(nullptr, link.node);
}

// Rounds on the links, one thread each, for the slice: a method call and a
// command (whose event the application answers with two more). Method calls
// per second in all; *failed counts what went wrong.
double RunLinks(const std::vector<EmulatorLink *> &links, uint64_t *rounds_out, uint64_t *failed) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (EmulatorLink *link : links) {
        threads.emplace_back([&, link] {
            uint64_t mine = 0, bad = 0;
            const uint8_t command[5] = {0x80, kGetDataIns, static_cast<uint8_t>(link->node), 0, 0x03};
            const uint8_t expected[5] = {static_cast<uint8_t>(link->node), 0, 1, 0x90, 0x00};
            while (!stop.load(std::memory_order_relaxed)) {
                uint8_t info[VORN_INFO_SIZE];
                bad += vorn_SysInfoGet(link->handle, info) != 0;
                uint8_t response[16];
                uint32_t length = sizeof response;
                bad += link->terminal.Transmit(command, sizeof command, response, &length) != 0 ||
                       length != sizeof expected || std::memcmp(response, expected, length) != 0;
                ++mine;
            }
            rounds += mine;
            failures += bad;
        });
    }
    std::this_thread::sleep_for(kSlice);
    stop = true;
    for (auto &thread : threads) thread.join();
    *rounds_out = rounds.load();
    *failed = failures.load();
    // Each round: SysInfoGet and Transmit here, DataPut and SW12Put in the callback.
    return 4.0 * static_cast<double>(rounds.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ThirtyTwoEmulatorLinks(benchmark::State &state) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("vorn-links-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/KEZO.INI") << "";
    std::string error;
    bool made = kezo::net::MakeAuthority(folder, 1, &error) && kezo::net::MakeStation(folder, 1, folder, 1, &error);
    auto file = [&](const std::string &name) { return folder + "/" + name; };
    std::vector<Station> stations;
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
        stations.push_back(Spawn(dir));
    }
    const double pc_before_network = ResidentKiB(0);
    kzh_ProfileSet("Network:Node", "1");
    kzh_ProfileSet("Network:Authority", file(kezo::net::kAuthorityCertFile).c_str());
    kzh_ProfileSet("Network:Certificate", file(kezo::net::StationCertFile(1)).c_str());
    kzh_ProfileSet("Network:Key", file(kezo::net::StationKeyFile(1)).c_str());
    kzh_ProfileSet("Network:CallTimeout", std::to_string(kPatienceMs).c_str());
    for (uint32_t i = 0; i < stations.size(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "Network:Station%02X", kFirstNode + i);
        kzh_ProfileSet(key, ("127.0.0.1:" + std::to_string(stations[i].port)).c_str());
    }
    Answerer answerer;
    std::vector<std::unique_ptr<EmulatorLink>> links;
    std::unique_ptr<vorn::testing::NetobjClass> terminals;
    bool started = false;
    double pc_before_links = 0, pc_after_links = 0;
    if (!made) {
        state.SkipWithError(error.c_str());
    } else if (kzh_NetworkStart() != 0 || usercfg_Start(0) != 0) {
        state.SkipWithError(kzh_NetworkError());
    } else {
        started = true;
        terminals = std::make_unique<vorn::testing::NetobjClass>();
        pc_before_links = ResidentKiB(0);
        for (uint32_t i = 0; i < kStations; ++i) {
            links.push_back(std::make_unique<EmulatorLink>());
            links.back()->node = kFirstNode + i;
            answerer.by_node[kFirstNode + i] = links.back().get();
            if (OpenEmulatorLink(*links.back(), answerer, i == 0) != 0) {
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
        std::vector<double> resident;
        for (const Station &station : stations) resident.push_back(ResidentKiB(station.pid));
        std::sort(resident.begin(), resident.end());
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
    for (const Station &station : stations) {
        if (station.pid > 0) ::kill(station.pid, SIGTERM);
    }
    for (const Station &station : stations) {
        if (station.pid > 0) ::waitpid(station.pid, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_ThirtyTwoEmulatorLinks)->Name("scale/32_emulator_links")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ThirtyTwoStationProcesses)->Name("scale/32_station_processes")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
