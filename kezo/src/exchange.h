// exchange.h - one exchange over the network: a frame out, its answer back.
#pragma once

#include <cstdint>

#include "clock.h"
#include "transport.h"

struct KzStation;

namespace kezo {

// The time-out of a network request (kzh_SetNetTimeout; 2000 ms by default).
std::chrono::milliseconds NetTimeout();

// What goes out: a request, a query or an application frame.
struct Outgoing {
    Outgoing(FrameKind frame_kind, uint32_t to, const char *name = "", uint32_t handler_room = 0)
        : kind(frame_kind), destination(to), driver_name(name), room(handler_room) {}

    FrameKind kind;
    uint32_t destination;
    const char *driver_name;  // the addressed driver; "" for an application frame
    uint32_t room;           // a request's room for the handler
    uint32_t link = 0;       // a request's link (link_ids.h), when the proxy has one
    Buffer bytes;
};

// What came back. status is the answer's when one arrived; otherwise the
// network's: KZ_ERR_NOSTATION, KZ_ERR_TIMEOUT, KZ_ERR_UNREACHABLE (the
// station went away), or KZ_ERR_NOMEMORY (too many calls in flight). bytes
// are the answer's, empty when none arrived.
struct Answer {
    int32_t status = 0;
    Buffer bytes;
};

// Sends from station `from` and waits for the answer for the network's
// time-out, counted from the moment the request is out. The frames are the
// calling thread's own: a thread that makes call after call allocates none.
Answer Exchange(KzStation *from, Outgoing outgoing);

}  // namespace kezo
