// vpcd_socket.h - the connected TCP socket under the vpcd stream: bytes in
// and out, nothing of the frames (vpcd_stream.cpp frames them).
// One file per platform implements it (vpcd_socket_<platform>.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vornapf {

class VpcdSocket {
public:
    virtual ~VpcdSocket() = default;
    // Connects, waiting at most timeout_ms; false when nobody listens or
    // Interrupt came first.
    virtual bool Connect(const std::string &host, uint16_t port, uint32_t timeout_ms) = 0;
    // One receive or send of up to count bytes: how many it moved, or 0 or
    // less when the stream ended, broke or was interrupted. A call the system
    // interrupted for a signal is made again here.
    virtual long ReceiveSome(uint8_t *buffer, size_t count) = 0;
    virtual long SendSome(const uint8_t *bytes, size_t count) = 0;
    // Called between a frame's length and its payload: the peer writes them
    // with two sends, and a system that delays its acknowledgement would hold
    // the payload back until it comes.
    virtual void AcknowledgeNow() = 0;
    // From another thread: makes a Connect or ReceiveAll under way return.
    virtual void Interrupt() = 0;
    virtual void Close() = 0;
};

std::unique_ptr<VpcdSocket> MakeVpcdSocket();

}  // namespace vornapf
