// transport.h - the network between stations as an interface: frames, and a
// transport that carries them. The in-process transport is the first
// implementation; one between processes follows, so nothing above this
// interface may rely on sender and receiver sharing memory.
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
    Request,      // bytes for the RequestHandler of driverName on destination
    Reply,        // the handler's reply bytes and status
    DriverQuery,  // is driverName open on destination?
    QueryAnswer,  // status 0: yes
};

// One unit on the wire. A reply or answer carries the correlation id of the
// request it answers, so that many requests can be in flight at once.
//
// The fields that both sides touch on every exchange come first, with the
// start of the driver name, in the frame's first cache line.
struct alignas(64) Frame {
    uint64_t correlation = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t room = 0;   // request: the room the handler gets; 0 otherwise
    int32_t status = 0;  // reply and answer: the outcome
    FrameKind kind = FrameKind::Request;
    Buffer bytes;
    Frame *next = nullptr;  // link of the receiving station's work queue
    char driverName[kFullNameSize] = {};

    // Turns a request or query into its reply or answer, addressed back.
    void Answer(int32_t outcome);
    // Sets the fields of a new frame, as the ones of a fresh Frame but for
    // the name, of which only the used part is written.
    void Reset(FrameKind newKind, uint32_t to, const char *name);
};

// A frame for a new request: the calling thread's spare one when it has one,
// so that a thread that makes call after call allocates no frames.
std::unique_ptr<Frame> NewFrame();
// Keeps the frame as the calling thread's spare. It is not touched here: the
// answering thread may have written it last, and the next Reset pulls it in.
void RecycleFrame(std::unique_ptr<Frame> frame);

class Transport {
public:
    virtual ~Transport() = default;
    // Hands the frame to the network toward frame->destination. 0 when it
    // left, which does not mean that it arrives: a station that is not
    // reachable never sees it. KZ_ERR_NOSTATION when no station has that node.
    virtual int32_t Send(std::unique_ptr<Frame> frame) = 0;
    // Opens the connection from source to destination: 0, KZ_ERR_NOSTATION
    // or KZ_ERR_UNREACHABLE.
    virtual int32_t Connect(uint32_t source, uint32_t destination) = 0;
};

// The transport that the stations use.
Transport &Network();

}  // namespace kezo
