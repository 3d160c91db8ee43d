// transport.h - the network between stations as an interface: frames, the
// transport that carries them, and the sink that takes them in on arrival.
//
// A transport is one way to reach stations: handing the frame over in this
// process, or a connection to another process. Nothing above this interface
// relies on sender and receiver sharing memory: a frame carries all that the
// other side needs, and the sender learns of the outcome only through the
// answer frame (or its absence). The router (router.h) picks the transport
// for each destination node; a filter such as the reachability filter wraps
// a transport and is one itself.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/records.h"

namespace kezo {

// An owned byte area: capacity bytes, of which length are meaningful.
struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;
    uint32_t length = 0;

    // Makes room for at least size bytes; the contents are kept only when
    // the area was already large enough. False when memory runs out.
    bool Reserve(uint32_t size);
};

enum class FrameKind : uint8_t {
    Request,      // bytes for the RequestHandler of driver_name on destination
    Reply,        // the handler's reply bytes and status
    DriverQuery,  // is driver_name open on destination?
    QueryAnswer,  // status 0: yes
    AppStart,     // start the application file named by the bytes on destination
    AppEnd,       // end it; both are answered with a Reply carrying the outcome
};

// One unit on the wire. A reply or answer carries the correlation id of the
// request it answers, so that many requests can be in flight at once.
//
// The fields that both sides touch on every exchange come first, with the
// start of the driver name, in the frame's first cache line. `next` belongs
// to the receiving station's work queue and is not carried.
struct alignas(64) Frame {
    uint64_t correlation = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t room = 0;   // request: the room the handler gets; 0 otherwise
    int32_t status = 0;  // reply and answer: the outcome
    // A request sent within this process: the link (link_ids.h) that it
    // went on; 0 otherwise. Not carried between processes.
    uint32_t link = 0;
    FrameKind kind = FrameKind::Request;
    bool posted = false;  // taken from a caller's slot (mailbox.h), not sent
    Buffer bytes;
    Frame *next = nullptr;  // link of the receiving station's work queue
    char driver_name[kFullNameSize] = {};

    // Turns a request, query or application frame into its reply or answer,
    // addressed back.
    void Answer(int32_t outcome);
    // Sets the fields of a new frame, as the ones of a fresh Frame but for
    // the name, of which only the used part is written.
    void Reset(FrameKind new_kind, uint32_t to, const char *name);
};

// Where a transport hands the frames that arrive for the stations of this
// process. The stations' table is the one sink (station_table.h).
class FrameSink {
public:
    virtual ~FrameSink() = default;

    // Takes in a frame addressed to frame->destination.
    // Thread: any, many at once: the sender's own thread for the in-process
    //   transport, a transport's reading thread for one between processes.
    // Blocking: never waits for a handler: a request, query or application
    //   frame is queued for the destination's workers, a reply or answer is
    //   stored for its waiter and wakes it. A request that a stopping station
    //   refuses is answered at once, through Transport::Send, from inside this
    //   call: so a transport must allow Send while it is delivering.
    // Ownership: takes the frame in every case.
    // Errors: 0 when a station of this process had the node (the frame is
    //   then served, or answered as unreachable); KZ_ERR_NOSTATION, and the
    //   frame dropped, when none has.
    virtual int32_t Receive(std::unique_ptr<Frame> frame) = 0;

    // Whether a station of this process has the node. Thread: any; never
    // blocks; a station may come or go right after the answer.
    virtual bool Hosts(uint32_t node) const = 0;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Carries the frame toward frame->destination.
    // Thread: any, many at once: application threads and station workers
    //   send requests, workers send answers, and a FrameSink::Receive may send
    //   (an answer to a refused request) while this transport is delivering:
    //   Send must be re-entrant and hold no lock across the delivery.
    // Blocking: does not wait for the receiver to act on the frame; it hands
    //   it over or queues it and returns. A transport between processes may
    //   wait for room on its connection, never for an answer.
    // Ownership: takes the frame in every case; on error it is dropped, so a
    //   caller keeps nothing to free or resend.
    // Errors: 0 when the frame left, which does not mean that it arrives: a
    //   lost frame shows only as the sender's time-out. KZ_ERR_NOSTATION when
    //   the transport knows no station with that node. Nothing else.
    virtual int32_t Send(std::unique_ptr<Frame> frame) = 0;

    // Opens the connection from station source to station destination.
    // Thread: any. Blocking: may wait until the connection stands (the
    //   in-process transport never waits).
    // Errors: 0; KZ_ERR_NOSTATION when no station has the node;
    //   KZ_ERR_UNREACHABLE when it has one that cannot be reached now.
    virtual int32_t Connect(uint32_t source, uint32_t destination) = 0;
};

}  // namespace kezo
