// vpcd_stream.h - the byte stream to the reader driver of the PC/SC stack
// (vpcd): frames of a 2-byte big-endian length and a payload, both ways. The
// card side connects; the driver listens. The socket code lives in one file
// per platform below it (vpcd_socket.h); the frames are vpcd_stream.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vornapf {

class VpcdStream {
public:
    virtual ~VpcdStream() = default;
    // Connects, waiting at most timeout_ms; false when nobody listens.
    virtual bool Connect(const std::string &host, uint16_t port, uint32_t timeout_ms) = 0;
    // One frame's payload into buffer (room bytes); false when the stream
    // ended, broke, was interrupted, or the frame does not fit.
    virtual bool ReadFrame(uint8_t *buffer, size_t room, size_t *length) = 0;
    virtual bool WriteFrame(const uint8_t *payload, size_t length) = 0;
    // From another thread: makes a ReadFrame or Connect under way return.
    virtual void Interrupt() = 0;
    virtual void Close() = 0;
};

std::unique_ptr<VpcdStream> MakeVpcdStream();

}  // namespace vornapf
