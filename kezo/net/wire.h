// wire.h - the byte format of the network between processes: the greeting
// each side sends when a connection starts, and the length-prefixed frames
// that follow. Everything is big-endian. The decoder checks a frame's header
// whole before it takes a byte of the body, so a peer cannot make it hold
// more than the network's message-size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kezo::net {

// ---- greeting ---------------------------------------------------------------
// Sent by both sides right after the connection (and its TLS handshake) is
// set up: magic, version, the sender's node and a reserved byte. The node is
// used only on an explicitly opted-in plaintext loopback network; with TLS the
// peer's node is the one in its certificate, and a greeting that claims
// another is refused.
inline constexpr uint8_t kMagic[4] = {'K', 'Z', 'N', 'W'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kGreetingSize = 8;

struct Greeting {
    uint16_t version = kVersion;
    uint8_t node = 0;
};

enum class GreetingError : uint8_t { None, BadMagic, BadVersion, BadNode, BadReserved };

void EncodeGreeting(const Greeting &greeting, uint8_t out[kGreetingSize]);
// Decodes exactly kGreetingSize bytes.
GreetingError DecodeGreeting(const uint8_t in[kGreetingSize], Greeting *greeting);
const char *GreetingErrorText(GreetingError error);

// ---- frames -----------------------------------------------------------------
// Header (24 bytes), then the body: the driver name (name_length bytes, no
// NUL), then the payload (body_length - name_length bytes).
//    0 u32 body_length    4 u8 kind    5 u8 name_length    6 u8 destination
//    7 u8 reserved (0)   8 u64 correlation   16 u32 room   20 i32 status
inline constexpr size_t kHeaderSize = 24;
inline constexpr uint32_t kMaxName = 64;

enum class WireKind : uint8_t {
    Request = 1,      // bytes for the RequestHandler of the named driver
    Reply = 2,        // the handler's reply bytes and status
    DriverQuery = 3,  // is the named driver open?
    QueryAnswer = 4,  // status 0: yes
    AppStart = 5,     // start the application file the payload names
    AppEnd = 6,       // end it; both are answered with a Reply
};

struct WireHeader {
    uint32_t body_length = 0;
    WireKind kind = WireKind::Request;
    uint8_t name_length = 0;
    uint8_t destination = 0;
    uint64_t correlation = 0;
    uint32_t room = 0;
    int32_t status = 0;

    uint32_t PayloadLength() const { return body_length - name_length; }
};

enum class FrameError : uint8_t {
    None,
    UnknownKind,
    BadReserved,
    BadDestination,
    NoCorrelation,
    TooLarge,       // payload or room beyond the message-size limit
    BadName,        // missing where needed, present where not, too long, not printable
    BadRoom,        // room on an answer, or a request whose bytes exceed its room
    BadStatus,      // a status on a request or query
    UnexpectedBody, // payload on a query or answer to a query
    OutOfMemory,
};
const char *FrameErrorText(FrameError error);

void EncodeHeader(const WireHeader &header, uint8_t out[kHeaderSize]);
// Decodes and checks a header against the payload limit; on an error the
// header must not be acted on.
FrameError DecodeHeader(const uint8_t in[kHeaderSize], uint32_t max_payload, WireHeader *header);
// Whether a driver name is acceptable on the wire: printable ASCII only.
bool ValidWireName(const char *name, size_t length);

// Collects frames from a byte stream. Feed it what the connection delivered;
// it stops after each complete frame (take it before feeding on) and at the
// first error (the connection must then be closed).
//
// A payload goes into storage offered beforehand (the area of a frame that
// has been sent, say) when it fits there, so that a reader kept fed with
// areas allocates nothing per frame; otherwise into storage of its own
// size, allocated once the header has passed (and the offered area is
// freed: one too small for this payload is likely too small for the next).
class FrameReader {
public:
    enum class Result : uint8_t { NeedMore, Frame, Error };

    explicit FrameReader(uint32_t max_payload);

    // Consumes bytes from [*data, *data + *size) and advances both.
    Result Feed(const uint8_t **data, size_t *size);

    // After Result::Frame: the frame's header, name and payload. TakePayload
    // hands the payload's storage over; for an empty payload that is the
    // offered area, or null when none was offered.
    const WireHeader &Header() const { return header_; }
    const char *Name() const { return name_; }
    std::unique_ptr<uint8_t[]> TakePayload() { return std::move(payload_); }
    // After Result::Frame, before TakePayload: how many bytes the payload's
    // storage holds (its length or more; 0 for an empty payload).
    uint32_t PayloadCapacity() const { return payload_capacity_; }

    // Gives the reader an area of capacity bytes for the next payload: used
    // when that fits into it, else freed. Only while !HasStorage().
    void OfferStorage(std::unique_ptr<uint8_t[]> area, uint32_t capacity);
    bool HasStorage() const { return offered_ != nullptr; }

    FrameError Error() const { return error_; }
    // True while a frame has begun but not ended: the time a peer may leave
    // it half sent is bounded by the read time-out.
    bool InsideFrame() const { return filled_ != 0 || state_ != State::Header; }

private:
    enum class State : uint8_t { Header, Name, Payload, Failed };
    Result Fail(FrameError error);
    Result HeaderDone();
    Result NameDone();

    uint32_t max_payload_;
    State state_ = State::Header;
    FrameError error_ = FrameError::None;
    uint8_t header_bytes_[kHeaderSize] = {};
    size_t filled_ = 0;  // bytes of the current part received
    WireHeader header_;
    char name_[kMaxName + 1] = {};
    std::unique_ptr<uint8_t[]> payload_;
    uint32_t payload_capacity_ = 0;
    std::unique_ptr<uint8_t[]> offered_;
    uint32_t offered_capacity_ = 0;
};

// Writes a whole frame (header, name, payload) to out, which must hold
// kHeaderSize + name length + payload length bytes.
size_t EncodeFrame(const WireHeader &header, const char *name, const uint8_t *payload,
                   uint8_t *out);

}  // namespace kezo::net
