// Scale of the network between processes: this process as the PC's
// station, 32 `vorn station` processes (stations 2..33) on loopback, one
// thread per station calling that station's terminal driver (a request and
// its answer each time) for a while, all at once. Reported: the calls per
// second reached in all, the memory of a station process (resident set,
// median over the stations) and of this process, and against that the same
// calls to 32 stations in this one process over the in-process network, as
// the baseline of the ratio (and the memory a station takes there).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "net/credentials.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStations = 32;
// Node 1 is left to this process, so the last station is 33. Paths and profile keys write the
// number as two hex digits: station 10 is Station0A, station 33 is Station21.
constexpr uint32_t kFirstNode = 2;
constexpr auto kSlice = std::chrono::seconds(2);

// The defaults mark failure: pid stays -1 when no child was started, port stays 0 when none was
// reported.
struct Station {
    pid_t pid = -1;
    uint16_t port = 0;
};

// Blocks until the child has printed its port. Output is gathered over several reads because a
// pipe keeps no message boundaries. End of file or a read error without a match gives 0.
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
    // Both ends close on exec, while the copy that dup2 puts on descriptor 1 stays open. The
    // station's standard output is then its one hold on the pipe.
    if (::pipe2(out, O_CLOEXEC) != 0) return station;
    station.pid = ::fork();
    if (station.pid == 0) {
        // The child leaves through _exit on failure, so that it neither flushes stream buffers
        // copied from the parent nor runs the parent's exit handlers.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(out[1], 1);
        // Opened after chdir, so each station gets a log in its own folder.
        const int log = ::open("station.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 2);
        ::execl(VORN_TOOL_PATH, VORN_TOOL_PATH, "station", "--apps", VORNAPF_APP_FOLDER, nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end has to be closed by now: otherwise a child that exits without naming
    // a port would never produce end of file, and this read would hang. After a failed fork it
    // returns 0 at once.
    station.port = WaitForPort(out[0]);
    ::close(out[0]);
    return station;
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

// Drops one reference and deletes the object with the last: a count of 2 becomes 1 and the object
// stays, a count of 1 deletes it. The decrement is a plain one, so callers use it when no calling
// threads are running.
void Release(void *object) {
    auto *header = static_cast<ObjHeader *>(object);
    if (header->RefCount-- <= 1) obj_Delete(object);
}

int32_t ProxyDrvNew(ClassRecord *cls, DrvRecord **out, uint32_t, uint32_t address, const char *name, uint32_t) {
    void *object = nullptr;
    if (const int32_t status = obj_Create(&object, sizeof(DrvRecord), drv_DefaultHandler, kObjCreateOption))
        return status;
    auto *driver = static_cast<DrvRecord *>(object);
    // At most 5 + 1 + 50 characters are written; class VTERM and name T give VTERM:T.
    std::snprintf(driver->FullName, kFullNameSize, "%.5s:%.50s", cls->ClassName, name);
    driver->Address = address;
    driver->Kind = kDrvKindProxy;
    *out = driver;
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
    // Taken before any station exists. The second reading comes after the proxies are found but
    // before the calls, so the difference covers setup and not what the traffic adds.
    const double before = ResidentKiB(0);
    std::vector<KzStation *> local;
    std::vector<DrvRecord *> drivers;
    for (uint32_t i = 0; i < kStations; ++i) {
        KzStation *station = kzh_StationCreate(kFirstNode + i);
        local.push_back(station);
        // The driver is opened while its station is the entered one, then the thread goes back to
        // the previous station.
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
    // A proxy that was not found leaves the list short, and the rate is then 0 instead of a figure
    // for fewer stations.
    const double rate = proxies.size() == kStations ? Run(proxies, &failed) : 0;
    // Teardown runs backwards: proxies first, then each driver inside its own station, and the
    // station last, once it has been left.
    for (DrvRecord *proxy : proxies) Release(proxy);
    for (uint32_t i = 0; i < kStations; ++i) {
        KzStation *previous = kzh_Enter(local[i]);
        drv_Close(drivers[i], 0);
        Release(drivers[i]);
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
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (DrvRecord *proxy : proxies) {
        // The proxy is captured by value because the loop variable changes; the rest is by
        // reference, which holds because all threads are joined before the return.
        threads.emplace_back([&, proxy] {
            // Counting locally keeps the threads from contending for a shared counter on every
            // call.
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
    // The time runs until the last thread has joined, because calls under way at the stop still
    // count: 420000 calls in 2.1 s give 200000 per second, not 210000.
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
        // Port 0 lets the system pick a free port, which is why each station's output has to be
        // read for it.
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
    void *object = nullptr;
    obj_Create(&object, sizeof(ClassRecord), cls_DefaultHandler, kObjCreateOption);
    auto *cls = static_cast<ClassRecord *>(object);
    std::snprintf(cls->ClassName, kFullNameSize, "VTERM");
    cls->TransportName = "netobj";
    cls->DrvNew = &ProxyDrvNew;
    std::vector<DrvRecord *> proxies;
    double in_process_rss_ki_b = 0;
    const bool registered = cls_Register(cls, 0, 0) == 0;
    // The baseline uses the same station numbers and paths as the processes, so it runs, and
    // destroys its stations, before the network to the processes is started.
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
        // Leaves without counters, yet the cleanup below still runs.
        if (proxies.size() != kStations) break;
        uint64_t failed = 0;
        const double rate = Run(proxies, &failed);
        std::vector<double> resident;
        // Read after the calls, so it includes what serving them made a station allocate.
        for (const Station &station : stations) resident.push_back(ResidentKiB(station.pid));
        std::sort(resident.begin(), resident.end());
        state.counters["calls_per_s"] = rate;
        state.counters["inprocess_calls_per_s"] = in_process_rate;
        state.counters["ratio"] = in_process_rate > 0 ? rate / in_process_rate : 0;
        state.counters["inprocess_station_kib"] = in_process_rss_ki_b;
        state.counters["failed"] = static_cast<double>(failed);
        // Index 16 of 32 sorted values, the upper of the two middle ones.
        state.counters["station_rss_kib"] = resident[resident.size() / 2];
        state.counters["pc_rss_kib"] = ResidentKiB(0);
        state.counters["connections"] = kzh_NetworkConnections();
    }
    for (DrvRecord *proxy : proxies) Release(proxy);
    cls_Unregister(cls, 0);
    Release(cls);
    kzh_NetworkStop();
    kzh_ProfileClear();
    for (const Station &station : stations) {
        // The test matters: kill with pid -1 would signal every process this user may signal. All
        // stations are signalled before any is waited for, so they shut down side by side.
        if (station.pid > 0) ::kill(station.pid, SIGTERM);
    }
    for (const Station &station : stations) {
        // Reaps each child, and ensures none still uses its folder when it is removed.
        if (station.pid > 0) ::waitpid(station.pid, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
}

// One iteration, as each already lasts a whole slice.
BENCHMARK(BM_ThirtyTwoStationProcesses)->Name("scale/32_station_processes")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
