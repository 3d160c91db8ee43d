// station.h - a station: its node number, class and driver registries,
// connections, running applications, outstanding requests and workers.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/records.h"
#include "kezo/harness.h"
#include "pending.h"
#include "registry_lock.h"
#include "spin_lock.h"
#include "work_queue.h"

namespace kezo {

// Each station runs this many workers, so that a handler that calls another
// station, which calls back into this one, still finds a free worker.
inline constexpr unsigned kWorkersPerStation = 4;
static_assert(kWorkersPerStation <= WorkQueue::kSeats, "every worker has a seat in its queue");
static_assert(WorkQueue::kSeats <= RegistryLock::kReaders, "a seated worker looks drivers up under a flag of its own");

struct ClassEntry {
    ClassRecord *record;
    bool opened;
};

// An application running on a station: a built-in entry or a loaded file.
struct RunningApp {
    KzAppEntry entry{};
    void *library = nullptr;  // dlopen handle of an application file
    int32_t (*file_end)(KzStation *) = nullptr;
    bool starting = false;  // Start is still running
};

}  // namespace kezo

// The groups that different threads write sit on cache lines of their own:
// a sender reading `node` must not pull the line that the station's workers
// lock for every request.
struct KzStation {
    explicit KzStation(uint32_t station_node) : node(station_node), pending(station_node) {}

    const uint32_t node;

    alignas(64) kezo::RegistryLock registry_lock;  // classes and open_drivers
    std::vector<kezo::ClassEntry> classes;
    std::unordered_map<std::string, DrvRecord *> open_drivers;  // by FullName

    std::mutex connect_mutex;
    std::bitset<256> connected;

    std::mutex app_mutex;
    std::map<std::string, kezo::RunningApp> apps;

    alignas(64) kezo::PendingTable pending;
    alignas(64) kezo::WorkQueue queue;
    std::vector<std::thread> workers;
};

namespace kezo {

KzStation *HomeStation();
KzStation *CurrentStation();
// The station with that node, or null. The pointer stays valid while the
// station exists; a station is destroyed only by kzh_StationDestroy.
KzStation *StationByNode(uint32_t node);

// Runs fn with station entered on the calling thread, then restores.
template <typename Fn>
auto WithStationEntered(KzStation *station, Fn fn) {
    KzStation *previous = kzh_Enter(station);
    struct Restore {
        KzStation *previous;
        ~Restore() { kzh_Enter(previous); }
    } restore{previous};
    return fn();
}

}  // namespace kezo
