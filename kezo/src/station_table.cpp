#include "station_table.h"

#include "kezo/harness.h"
#include "router.h"
#include "station.h"

namespace kezo {

bool StationTable::Insert(KzStation *station) {
    std::lock_guard<std::mutex> lock(mutex_);
    KzStation *expected = nullptr;
    return by_node_[station->node].compare_exchange_strong(expected, station,
                                                          std::memory_order_acq_rel);
}

bool StationTable::Remove(KzStation *station) {
    std::lock_guard<std::mutex> lock(mutex_);
    KzStation *expected = station;
    if (!by_node_[station->node].compare_exchange_strong(expected, nullptr,
                                                        std::memory_order_acq_rel))
        return false;
    retired_.push_back(station);
    return true;
}

// Requests, queries and application frames go to the station's workers,
// replies and answers to the calls that wait for them.
int32_t StationTable::Receive(std::unique_ptr<Frame> frame) {
    KzStation *station = Find(frame->destination);
    if (station == nullptr) return KZ_ERR_NOSTATION;
    switch (frame->kind) {
    case FrameKind::Request:
    case FrameKind::DriverQuery:
    case FrameKind::AppStart:
    case FrameKind::AppEnd:
        if (!station->queue.Push(frame)) {
            // The station is going away: answer as if it had left the network.
            frame->Answer(KZ_ERR_UNREACHABLE);
            Network().Send(std::move(frame));
        }
        return 0;
    case FrameKind::Reply:
    case FrameKind::QueryAnswer:
        station->pending.Complete(std::move(frame));
        return 0;
    }
    return 0;  // an unknown kind is dropped
}

StationTable &Stations() {
    static StationTable *table = new StationTable;
    return *table;
}

}  // namespace kezo
