/*
 * Carries frames between stations of one process by handing over the frame itself. Send finds the
 * destination in the process-wide station table and passes the frame to StationReceive on the
 * sender's thread. Reset readies a frame for sending and Answer turns it round for the way back,
 * while NewFrame and RecycleFrame keep one spare per thread.
 */
#include "inproc_transport.h"

#include <cstring>

#include "kezo/harness.h"
#include "station.h"

namespace kezo {

// Growing drops the old contents and sets length to 0; a block that is large enough keeps both.
// Size 0 still allocates one byte, so data is non-null after success.
bool Buffer::Reserve(uint32_t size) {
    if (data != nullptr && capacity >= size) return true;
    // Not zero-filled: the bytes are written before anyone reads them.
    auto fresh = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (fresh == nullptr) return false;
    data = std::move(fresh);
    capacity = size;
    length = 0;
    return true;
}

namespace {
thread_local std::unique_ptr<Frame> t_spareFrame __attribute__((tls_model("initial-exec")));
}  // namespace

// The move leaves the spare null, so it is handed out once. It still holds its old contents until
// Reset.
std::unique_ptr<Frame> NewFrame() {
    if (t_spareFrame == nullptr) return std::make_unique<Frame>();
    return std::move(t_spareFrame);
}

void Frame::Reset(FrameKind newKind, uint32_t to, const char *name) {
    correlation = 0;
    source = 0;
    destination = to;
    room = 0;
    status = 0;
    kind = newKind;
    bytes = Buffer{};
    next = nullptr;
    const size_t length = strnlen(name, kFullNameSize - 1);
    std::memcpy(driverName, name, length);
    driverName[length] = '\0';
}

void RecycleFrame(std::unique_ptr<Frame> frame) {
    if (frame != nullptr) t_spareFrame = std::move(frame);
}

// The correlation stays, so the sender can match the answer. A frame from 3 to 7 goes back from 7
// to 3.
void Frame::Answer(int32_t outcome) {
    std::swap(source, destination);
    kind = kind == FrameKind::DriverQuery ? FrameKind::QueryAnswer : FrameKind::Reply;
    status = outcome;
    room = 0;
    if (kind == FrameKind::QueryAnswer) bytes.length = 0;
}

bool StationTable::Insert(KzStation *station) {
    std::lock_guard<std::mutex> lock(mutex_);
    KzStation *expected = nullptr;
    return byNode_[station->node].compare_exchange_strong(expected, station,
                                                          std::memory_order_acq_rel);
}

bool StationTable::Remove(KzStation *station) {
    std::lock_guard<std::mutex> lock(mutex_);
    KzStation *expected = station;
    if (!byNode_[station->node].compare_exchange_strong(expected, nullptr,
                                                        std::memory_order_acq_rel))
        return false;
    // Kept rather than deleted, since a Send that found the station earlier may still be using it.
    retired_.push_back(station);
    return true;
}

StationTable &Stations() {
    static StationTable *table = new StationTable;
    return *table;
}

int32_t InProcessTransport::Send(std::unique_ptr<Frame> frame) {
    KzStation *station = Stations().Find(frame->destination);
    if (station == nullptr) return KZ_ERR_NOSTATION;
    // A station off the network gets nothing; its sender waits in vain.
    if (!station->reachable.load(std::memory_order_acquire)) return 0;
    StationReceive(station, std::move(frame));
    return 0;
}

int32_t InProcessTransport::Connect(uint32_t source, uint32_t destination) {
    (void)source;
    KzStation *station = Stations().Find(destination);
    if (station == nullptr) return KZ_ERR_NOSTATION;
    return station->reachable.load(std::memory_order_acquire) ? 0 : KZ_ERR_UNREACHABLE;
}


Transport &Network() {
    static Transport *transport = new InProcessTransport;
    return *transport;
}

}  // namespace kezo
