// The serving side of the network, on a station's workers: each frame runs
// where it is addressed, and its answer goes back through the router.
#include "serve.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app_files.h"
#include "kezo/harness.h"
#include "mailbox.h"
#include "objects.h"
#include "registry.h"
#include "router.h"
#include "station.h"

namespace kezo {
namespace {

struct Worker {
    KzStation *station;
    bool *returning;
    Watch *watch;
    int seat;  // in the station's queue, which names its registry reader flag
};

void AnswerAndSend(const Worker &worker, std::unique_ptr<Frame> frame, int32_t status) {
    frame->Answer(status);
    if (!*worker.returning) {
        worker.station->queue.Returning();
        *worker.returning = true;
    }
    if (frame->posted) return AnswerPosted(std::move(frame), worker.watch);
    // A caller in this process is likely to call again on this link at
    // once: its next request may come through its slot. The watch starts
    // before the answer leaves, so that the caller sees it with the answer.
    if (frame->link != 0 && frame->kind == FrameKind::Reply)
        StartWatch(worker.watch, frame->correlation, frame->link, frame->driver_name);
    Network().Send(std::move(frame));  // a sender that went away gets nothing
}

// Runs the request on the addressed driver's RequestHandler, in place: the
// reply is formed in the request's own buffer.
void ServeRequest(const Worker &worker, std::unique_ptr<Frame> frame) {
    DrvRecord *driver = nullptr;
    int32_t status = FindOpenDriver(worker.station, frame->driver_name, &driver, worker.seat);
    if (status != 0) {
        frame->bytes.length = 0;
        return AnswerAndSend(worker, std::move(frame), status);
    }
    if (driver->RequestHandler == nullptr) {
        ReleaseObject(driver);
        frame->bytes.length = 0;
        return AnswerAndSend(worker, std::move(frame), KZ_ERR_NOTSUPPORTED);
    }
    Buffer &bytes = frame->bytes;
    if (bytes.capacity < frame->room || bytes.data == nullptr) {
        Buffer larger;
        if (!larger.Reserve(frame->room)) {
            ReleaseObject(driver);
            bytes.length = 0;
            return AnswerAndSend(worker, std::move(frame), KZ_ERR_NOMEMORY);
        }
        if (bytes.length != 0) std::memcpy(larger.data.get(), bytes.data.get(), bytes.length);
        larger.length = bytes.length;
        bytes = std::move(larger);
    }
    uint32_t room = frame->room;
    status = driver->RequestHandler(bytes.data.get(), bytes.length, &room, driver);
    ReleaseObject(driver);
    // A handler that claims more than the room sends back only the room.
    bytes.length = std::min(room, frame->room);
    AnswerAndSend(worker, std::move(frame), status);
}

}  // namespace

void ServeFrame(KzStation *station, std::unique_ptr<Frame> frame, bool *returning, Watch *watch) {
    const Worker worker{station, returning, watch, station->queue.SeatIndex()};
    if (frame->kind == FrameKind::Request) return ServeRequest(worker, std::move(frame));
    if (frame->kind == FrameKind::DriverQuery) {
        const bool open = IsDriverOpen(station, frame->driver_name);
        return AnswerAndSend(worker, std::move(frame), open ? 0 : KZ_ERR_NOTFOUND);
    }
    if (frame->kind == FrameKind::AppStart || frame->kind == FrameKind::AppEnd) {
        const Buffer &bytes = frame->bytes;
        const std::string name = bytes.data != nullptr
            ? std::string(reinterpret_cast<const char *>(bytes.data.get()), bytes.length)
            : std::string();
        const int32_t status = frame->kind == FrameKind::AppStart ? StartApp(station, name)
                                                                  : EndApp(station, name);
        return AnswerAndSend(worker, std::move(frame), status);
    }
    // Replies and answers never reach a work queue; drop anything else.
}

}  // namespace kezo
