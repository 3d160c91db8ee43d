/*
 * Turns greetings and frames into bytes for a peer connection and back, refusing malformed input
 * with an error value. Integers travel big-endian, and a frame is a fixed header, then the name,
 * then the payload. A shared rule table tells DecodeHeader which fields each frame kind may use.
 * FrameReader rebuilds frames from chunks of any size: Feed fills the current part, and HeaderDone
 * and NameDone check it and choose the next state. It holds one frame at a time, so a finished
 * frame must be taken before more bytes are fed.
 */
#include "wire.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kezo::net {
namespace {

void Put16(uint8_t *out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}
// Most significant byte first: for 0x01020304 the shifts are 24, 16, 8 and 0, giving 01 02 03 04.
void Put32(uint8_t *out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void Put64(uint8_t *out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}
uint16_t Get16(const uint8_t *in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }
// Each byte is widened before its shift; as a promoted int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t *in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}
uint64_t Get64(const uint8_t *in) { return (uint64_t{Get32(in)} << 32) | Get32(in + 4); }

// What each kind of frame may carry.
struct KindRule {
    WireKind kind;
    // Strict both ways, unlike the three flags below, which only permit a value: a Request without
    // a name is refused, while one with an empty payload passes.
    bool named;       // carries a driver name
    bool payload;     // may carry bytes
    bool room;        // carries a room (requests)
    bool status;      // carries a status (answers)
};
constexpr KindRule kKindRules[] = {
    {WireKind::Request, true, true, true, false},
    {WireKind::Reply, false, true, false, true},
    {WireKind::DriverQuery, true, false, false, false},
    {WireKind::QueryAnswer, false, false, false, true},
    {WireKind::AppStart, false, true, false, false},
    {WireKind::AppEnd, false, true, false, false},
};

// Compares raw bytes, so an unlisted value never becomes a WireKind. A new kind needs a row in the
// table, or DecodeHeader refuses it.
const KindRule *RuleOf(uint8_t kind) {
    for (const KindRule &rule : kKindRules)
        if (static_cast<uint8_t>(rule.kind) == kind) return &rule;
    return nullptr;
}

}  // namespace

void EncodeGreeting(const Greeting &greeting, uint8_t out[kGreetingSize]) {
    std::memcpy(out, kMagic, sizeof kMagic);
    Put16(out + 4, greeting.version);
    out[6] = greeting.node;
    out[7] = 0;
}

// Writes to greeting only when every check has passed.
GreetingError DecodeGreeting(const uint8_t in[kGreetingSize], Greeting *greeting) {
    if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return GreetingError::BadMagic;
    const uint16_t version = Get16(in + 4);
    if (version != kVersion) return GreetingError::BadVersion;
    if (in[6] == 0) return GreetingError::BadNode;
    if (in[7] != 0) return GreetingError::BadReserved;
    greeting->version = version;
    greeting->node = in[6];
    return GreetingError::None;
}

const char *GreetingErrorText(GreetingError error) {
    switch (error) {
    case GreetingError::None: return "no error";
    case GreetingError::BadMagic: return "bad magic at connection start";
    case GreetingError::BadVersion: return "unsupported protocol version";
    case GreetingError::BadNode: return "greeting without a node";
    case GreetingError::BadReserved: return "reserved greeting byte set";
    }
    return "unknown greeting error";
}

const char *FrameErrorText(FrameError error) {
    switch (error) {
    case FrameError::None: return "no error";
    case FrameError::UnknownKind: return "unknown frame kind";
    case FrameError::BadReserved: return "reserved header byte set";
    case FrameError::BadDestination: return "frame without a destination node";
    case FrameError::NoCorrelation: return "frame without a correlation id";
    case FrameError::TooLarge: return "frame beyond the message-size limit";
    case FrameError::BadName: return "bad driver name in frame";
    case FrameError::BadRoom: return "bad room in frame";
    case FrameError::BadStatus: return "status on a request";
    case FrameError::UnexpectedBody: return "bytes on a frame that carries none";
    case FrameError::OutOfMemory: return "out of memory for a frame";
    }
    return "unknown frame error";
}

void EncodeHeader(const WireHeader &header, uint8_t out[kHeaderSize]) {
    Put32(out, header.body_length);
    out[4] = static_cast<uint8_t>(header.kind);
    out[5] = header.name_length;
    out[6] = header.destination;
    out[7] = 0;
    Put64(out + 8, header.correlation);
    Put32(out + 16, header.room);
    // A negative status travels as its two's complement bits, -2 as 0xFFFFFFFE, and DecodeHeader
    // casts it back.
    Put32(out + 20, static_cast<uint32_t>(header.status));
}

// Checks the header alone, before any memory is reserved for the payload. Fields are gathered in a
// local copy, so the caller's header stays untouched on an error.
FrameError DecodeHeader(const uint8_t in[kHeaderSize], uint32_t max_payload, WireHeader *header) {
    const KindRule *rule = RuleOf(in[4]);
    if (rule == nullptr) return FrameError::UnknownKind;
    if (in[7] != 0) return FrameError::BadReserved;
    WireHeader h;
    h.body_length = Get32(in);
    h.kind = rule->kind;
    h.name_length = in[5];
    h.destination = in[6];
    h.correlation = Get64(in + 8);
    h.room = Get32(in + 16);
    h.status = static_cast<int32_t>(Get32(in + 20));
    if (h.destination == 0) return FrameError::BadDestination;
    if (h.correlation == 0) return FrameError::NoCorrelation;
    // body_length counts the name as well, so this must come before PayloadLength(): a name longer
    // than the body leaves no valid payload length. The kMaxName bound also protects the reader's
    // name buffer.
    if (h.name_length > kMaxName || h.name_length > h.body_length) return FrameError::BadName;
    if (rule->named != (h.name_length != 0)) return FrameError::BadName;
    const uint32_t payload = h.PayloadLength();
    // The room is limited like the payload, although no bytes for it arrive with the frame.
    if (payload > max_payload || h.room > max_payload) return FrameError::TooLarge;
    if (!rule->payload && payload != 0) return FrameError::UnexpectedBody;
    if (!rule->room && h.room != 0) return FrameError::BadRoom;
    // A request's payload must fit its own room: 100 bytes with a room of 64 is refused.
    if (rule->room && payload > h.room) return FrameError::BadRoom;
    if (!rule->status && h.status != 0) return FrameError::BadStatus;
    *header = h;
    return FrameError::None;
}

// Accepts printable ASCII only. Bytes from 0x80 up fail whether char is signed or not, and an
// embedded zero fails too, so the terminated name keeps its full length. An empty name passes
// here.
bool ValidWireName(const char *name, size_t length) {
    return std::all_of(name, name + length, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

FrameReader::FrameReader(uint32_t max_payload) : max_payload_(max_payload) {}

// Failure is final: once a header or name is refused, the start of the next frame can't be
// trusted, so Feed takes no further bytes.
FrameReader::Result FrameReader::Fail(FrameError error) {
    state_ = State::Failed;
    error_ = error;
    payload_.reset();
    payload_capacity_ = 0;
    return Result::Error;
}

FrameReader::Result FrameReader::HeaderDone() {
    const FrameError error = DecodeHeader(header_bytes_, max_payload_, &header_);
    if (error != FrameError::None) return Fail(error);
    filled_ = 0;
    state_ = State::Name;
    // A nameless frame goes straight on, since Feed's Name state would otherwise wait for a byte
    // that may belong to the next frame, or never come.
    return header_.name_length == 0 ? NameDone() : Result::NeedMore;
}

FrameReader::Result FrameReader::NameDone() {
    name_[header_.name_length] = '\0';
    if (!ValidWireName(name_, header_.name_length)) return Fail(FrameError::BadName);
    filled_ = 0;
    const uint32_t payload = header_.PayloadLength();
    if (payload == 0) {
        // The offered area goes with the frame all the same: whoever takes
        // the frame may fill it (a reply formed in its request's area).
        payload_ = std::move(offered_);
        payload_capacity_ = offered_capacity_;
        offered_capacity_ = 0;
        state_ = State::Header;
        return Result::Frame;
    }
    // The capacity kept is the area's, not the payload's: a 100-byte payload in a 4096-byte area
    // reports 4096.
    if (offered_ != nullptr && offered_capacity_ >= payload) {
        payload_ = std::move(offered_);
        payload_capacity_ = offered_capacity_;
        offered_capacity_ = 0;
    } else {
        // An offered area too small for this payload goes, so that the next
        // offer can bring one that fits. Allocated only now that the header
        // has passed its checks.
        offered_.reset();
        offered_capacity_ = 0;
        payload_.reset(new (std::nothrow) uint8_t[payload]);
        if (payload_ == nullptr) return Fail(FrameError::OutOfMemory);
        payload_capacity_ = payload;
    }
    state_ = State::Payload;
    return Result::NeedMore;
}

// Takes ownership; capacity must be the area's true size, as payload bytes are copied in on its
// word. A later offer replaces an unused one, while a null or zero offer leaves it in place.
void FrameReader::OfferStorage(std::unique_ptr<uint8_t[]> area, uint32_t capacity) {
    if (area == nullptr || capacity == 0) return;
    offered_ = std::move(area);
    offered_capacity_ = capacity;
}

// Advances data and size past what it used and stops after one frame, so the caller repeats the
// call while bytes remain.
FrameReader::Result FrameReader::Feed(const uint8_t **data, size_t *size) {
    while (*size != 0) {
        size_t take = 0;
        Result result = Result::NeedMore;
        switch (state_) {
        case State::Failed:
            return Result::Error;
        case State::Header:
            take = std::min(*size, kHeaderSize - filled_);
            std::memcpy(header_bytes_ + filled_, *data, take);
            filled_ += take;
            if (filled_ == kHeaderSize) result = HeaderDone();
            break;
        case State::Name:
            take = std::min<size_t>(*size, header_.name_length - filled_);
            std::memcpy(name_ + filled_, *data, take);
            filled_ += take;
            if (filled_ == header_.name_length) result = NameDone();
            break;
        case State::Payload:
            // Never reads past this frame: with 1000 bytes due and 300 already filled, a chunk of
            // 900 gives 700 and leaves 200 for the next header.
            take = std::min<size_t>(*size, header_.PayloadLength() - filled_);
            std::memcpy(payload_.get() + filled_, *data, take);
            filled_ += take;
            if (filled_ == header_.PayloadLength()) {
                filled_ = 0;
                state_ = State::Header;
                result = Result::Frame;
            }
            break;
        }
        *data += take;
        *size -= take;
        if (result != Result::NeedMore) return result;
    }
    // Failed is seen here only when an already failed reader is fed an empty chunk.
    return state_ == State::Failed ? Result::Error : Result::NeedMore;
}

// out must hold the header plus body_length bytes; the return value is that total. Name and
// payload may be null when their lengths are zero, because the copies are then skipped.
size_t EncodeFrame(const WireHeader &header, const char *name, const uint8_t *payload,
                   uint8_t *out) {
    EncodeHeader(header, out);
    size_t at = kHeaderSize;
    if (header.name_length != 0) std::memcpy(out + at, name, header.name_length);
    at += header.name_length;
    const uint32_t length = header.PayloadLength();
    if (length != 0) std::memcpy(out + at, payload, length);
    return at + length;
}

}  // namespace kezo::net
