// The current station of each thread, and the lifecycle of stations and
// their workers.
//
// The home station and the table are created on first use and never
// destroyed: worker threads may still be blocked in a wait when the process
// exits, and they must find everything they touch intact.
#include "station.h"

#include <memory>

#include "app_files.h"
#include "guard.h"
#include "mailbox.h"
#include "reachability_filter.h"
#include "router.h"
#include "serve.h"
#include "station_table.h"

namespace kezo {
namespace {

// Initial-exec: the library is loaded with the program, and the general
// model costs a call into the dynamic linker on every access.
thread_local KzStation *t_current __attribute__((tls_model("initial-exec"))) = nullptr;

void WorkerLoop(KzStation *station) {
    bool returning = false;
    Watch watch;
    PrepareWorker();
    while (auto frame = station->queue.Pop(&returning, &watch)) {
        t_current = station;  // whatever a handler entered, the next one starts here
        ServeFrame(station, std::move(frame), &returning, &watch);
    }
    EndWatch(&watch);
}

void StartWorkers(KzStation *station) {
    station->workers.reserve(kWorkersPerStation);
    for (unsigned i = 0; i < kWorkersPerStation; ++i)
        station->workers.emplace_back(WorkerLoop, station);
}

// For a station that never joined the table: nothing can have reached it.
void StopWorkers(KzStation *station) {
    station->queue.Stop();
    for (auto &worker : station->workers) worker.join();
    station->workers.clear();
}

KzStation *CreateHome() {
    auto *home = new KzStation(1);
    Stations().Insert(home);
    StartWorkers(home);
    return home;
}

}  // namespace

KzStation *HomeStation() {
    static KzStation *home = CreateHome();
    return home;
}

KzStation *CurrentStation() { return t_current != nullptr ? t_current : HomeStation(); }

KzStation *StationByNode(uint32_t node) {
    HomeStation();
    return Stations().Find(node);
}

}  // namespace kezo

using namespace kezo;

extern "C" {

KzStation *kzh_StationCreate(uint32_t Node) {
    return GuardedOr<KzStation *>(nullptr, [&]() -> KzStation * {
        if (Node < 1 || Node > 255) return nullptr;
        HomeStation();
        auto station = std::make_unique<KzStation>(Node);
        if (Stations().Find(Node) != nullptr) return nullptr;
        // The workers start before the station can be found: a thread that
        // cannot start leaves nothing behind but the ones already running,
        // which are stopped again.
        try {
            StartWorkers(station.get());
        } catch (...) {
            StopWorkers(station.get());
            throw;
        }
        if (!Stations().Insert(station.get())) {
            StopWorkers(station.get());
            return nullptr;
        }
        return station.release();
    });
}

void kzh_StationDestroy(KzStation *Station) {
    GuardedVoid([&] {
        if (Station == nullptr || Station == HomeStation()) return;
        if (Stations().Find(Station->node) != Station) return;
        // Its applications end first, on a station that still works. Then no
        // frame reaches it any more, its workers stop, and whatever they had not
        // taken is answered as if the station had gone off the network.
        EndAllApps(Station);
        if (!Stations().Remove(Station)) return;
        Station->queue.Stop();
        Station->pending.FailAll(KZ_ERR_UNREACHABLE);  // workers waiting on other stations
        for (auto &worker : Station->workers) worker.join();
        while (auto frame = Station->queue.Drain()) {
            frame->Answer(KZ_ERR_UNREACHABLE);
            Network().Send(std::move(frame));
        }
        Station->pending.FailAll(KZ_ERR_UNREACHABLE);
        // Its node comes back on the network for a station created there later.
        SetNodeReachable(Station->node, true);
        // The record itself stays (retired in the station table): a sender that
        // read its pointer just before may still hand it a frame, which its
        // stopped queue refuses.
    });
}

KzStation *kzh_HomeStation(void) { return HomeStation(); }
KzStation *kzh_StationByNode(uint32_t Node) { return StationByNode(Node); }
uint32_t kzh_StationNode(const KzStation *Station) { return Station != nullptr ? Station->node : 0; }
KzStation *kzh_CurrentStation(void) { return CurrentStation(); }

KzStation *kzh_Enter(KzStation *Station) {
    KzStation *previous = CurrentStation();
    t_current = Station;
    return previous;
}

void kzh_StationSetReachable(KzStation *Station, int Reachable) {
    if (Station != nullptr) SetNodeReachable(Station->node, Reachable != 0);
}

int kzh_IsConnected(uint32_t Node) {
    if (Node > 255) return 0;
    KzStation *station = CurrentStation();
    std::lock_guard<std::mutex> lock(station->connect_mutex);
    return station->connected.test(Node) ? 1 : 0;
}

}  // extern "C"
