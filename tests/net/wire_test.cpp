// The wire format: greeting and frames encode and decode to the same values,
// a header is checked whole before any of the body is taken, and each rule a
// header breaks has its own refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kezo/kezo.h"
#include "net/wire.h"

namespace {

using kezo::net::FrameError;
using kezo::net::FrameReader;
using kezo::net::GreetingError;
using kezo::net::WireHeader;
using kezo::net::WireKind;

// The ceiling given to every reader and header decode below. It is measured against the payload
// alone, not the whole body: a request with a 6-byte name and a payload of exactly kLimit has a
// body of kLimit + 6 and is still accepted.
constexpr uint32_t kLimit = KZ_NET_MAX_MESSAGE;

// EncodeFrame gets no payload size, only a pointer, so the lengths in the header decide how much
// is read. The header's body_length must equal name length plus payload.size(). The buffer is
// sized from it first and then cut to the length EncodeFrame returns.
std::vector<uint8_t> Encode(const WireHeader &header, const char *name,
                            const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> out(kezo::net::kHeaderSize + header.body_length);
    out.resize(kezo::net::EncodeFrame(header, name, payload.data(), out.data()));
    return out;
}

// Builds a request header that breaks no rule as long as payload is at most room and room at most
// the limit. The body counts name and payload together: "VORN:Y" with 4 payload bytes gives
// body_length 10.
WireHeader Request(const char *name, uint32_t payload, uint32_t room) {
    WireHeader header;
    header.kind = WireKind::Request;
    header.name_length = static_cast<uint8_t>(std::strlen(name));
    header.body_length = header.name_length + payload;
    header.destination = 5;
    // Eight different bytes, so a swapped or dropped byte would change the decoded value.
    header.correlation = 0x0102030405060708ull;
    header.room = room;
    return header;
}

TEST(Greeting, RoundTripsAndRefusesEachBadField) {
    uint8_t bytes[kezo::net::kGreetingSize];
    kezo::net::EncodeGreeting({kezo::net::kVersion, 7}, bytes);
    kezo::net::Greeting greeting;
    ASSERT_EQ(kezo::net::DecodeGreeting(bytes, &greeting), GreetingError::None);
    EXPECT_EQ(greeting.node, 7u);

    // One byte of the valid greeting is overwritten per case. The offsets show the layout: the
    // magic spans 0 to 3, the version takes 4 and 5, the node 6 and a reserved byte 7. Both
    // version bytes are changed in turn, so a decoder that looked at only one of them would fail.
    struct Case {
        size_t offset;
        uint8_t value;
        GreetingError expected;
    };
    const Case cases[] = {
        {0, 'X', GreetingError::BadMagic},     {3, 0, GreetingError::BadMagic},
        {5, 2, GreetingError::BadVersion},     {4, 1, GreetingError::BadVersion},
        {6, 0, GreetingError::BadNode},        {7, 1, GreetingError::BadReserved},
    };
    for (const Case &c : cases) {
        uint8_t changed[kezo::net::kGreetingSize];
        // Starting again from the valid bytes keeps an earlier case's change from causing a later
        // refusal.
        std::memcpy(changed, bytes, sizeof changed);
        changed[c.offset] = c.value;
        EXPECT_EQ(kezo::net::DecodeGreeting(changed, &greeting), c.expected) << "offset " << c.offset;
    }
}

TEST(FrameReader, DecodesFramesFedOneByteAtATime) {
    // The zero byte in the middle would cut the payload short if it were handled as text.
    const std::vector<uint8_t> payload = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    WireHeader reply;
    reply.kind = WireKind::Reply;
    reply.body_length = static_cast<uint32_t>(payload.size());
    reply.destination = 1;
    reply.correlation = 77;
    // A negative status checks that the sign survives the four-byte field.
    reply.status = -5;
    std::vector<uint8_t> stream = Encode(Request("VORN:Y", 6, 1400), "VORN:Y", payload);
    const std::vector<uint8_t> second = Encode(reply, "", payload);
    stream.insert(stream.end(), second.begin(), second.end());

    FrameReader reader(kLimit);
    std::vector<WireHeader> headers;
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> payloads;
    // Splitting the stream at every byte puts a break inside each header, name and payload, so the
    // reader has to carry its state from one Feed to the next. Feed moves the pointer and lowers
    // the size by what it took, hence fresh variables per round and a size of 0 afterwards.
    for (size_t i = 0; i < stream.size(); ++i) {
        const uint8_t *data = &stream[i];
        size_t size = 1;
        const auto result = reader.Feed(&data, &size);
        ASSERT_NE(result, FrameReader::Result::Error) << kezo::net::FrameErrorText(reader.Error());
        EXPECT_EQ(size, 0u);
        if (result == FrameReader::Result::Frame) {
            // Header, name and payload are collected before the next Feed, which begins another
            // frame. The header stays readable after TakePayload, and its PayloadLength gives the
            // extent of the returned array, which carries no length itself.
            headers.push_back(reader.Header());
            names.emplace_back(reader.Name());
            auto bytes = reader.TakePayload();
            payloads.emplace_back(bytes.get(), bytes.get() + reader.Header().PayloadLength());
            EXPECT_FALSE(reader.InsideFrame());
        } else {
            EXPECT_TRUE(reader.InsideFrame());
        }
    }
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].kind, WireKind::Request);
    EXPECT_EQ(headers[0].correlation, 0x0102030405060708ull);
    EXPECT_EQ(headers[0].room, 1400u);
    EXPECT_EQ(headers[0].destination, 5u);
    EXPECT_EQ(names[0], "VORN:Y");
    EXPECT_EQ(payloads[0], payload);
    EXPECT_EQ(headers[1].kind, WireKind::Reply);
    EXPECT_EQ(headers[1].status, -5);
    EXPECT_EQ(names[1], "");
    EXPECT_EQ(payloads[1], payload);
}

TEST(FrameReader, StopsAfterEachFrameSoThatItCanBeTaken) {
    std::vector<uint8_t> stream = Encode(Request("A:B", 1, 1), "A:B", {1});
    const std::vector<uint8_t> again = Encode(Request("A:C", 1, 1), "A:C", {2});
    stream.insert(stream.end(), again.begin(), again.end());
    FrameReader reader(kLimit);
    const uint8_t *data = stream.data();
    size_t size = stream.size();
    ASSERT_EQ(reader.Feed(&data, &size), FrameReader::Result::Frame);
    EXPECT_STREQ(reader.Name(), "A:B");
    // The first Feed leaves the whole second frame unread, and data already points at its start,
    // so the same two variables go straight into the next call. The first payload is never taken
    // here, and that does not block the second frame.
    EXPECT_EQ(size, again.size());
    ASSERT_EQ(reader.Feed(&data, &size), FrameReader::Result::Frame);
    EXPECT_STREQ(reader.Name(), "A:C");
    EXPECT_EQ(size, 0u);
}

// A header that announces more than the limit is refused when its last
// byte arrives: the reader takes none of the body that follows.
TEST(FrameReader, RefusesAnOverLongFrameBeforeTakingItsBody) {
    // The payload is one byte over the limit and also one over the room. TooLarge is expected, so
    // the limit has to be checked before the room.
    WireHeader header = Request("VORN:Y", kLimit + 1, kLimit);
    uint8_t bytes[kezo::net::kHeaderSize + 16] = {};
    // Only the header is encoded, since Encode would need a real payload of kLimit + 1 bytes. The
    // 16 zero bytes after it play the start of the body and must remain unconsumed.
    kezo::net::EncodeHeader(header, bytes);
    FrameReader reader(kLimit);
    const uint8_t *data = bytes;
    size_t size = sizeof bytes;
    EXPECT_EQ(reader.Feed(&data, &size), FrameReader::Result::Error);
    EXPECT_EQ(reader.Error(), FrameError::TooLarge);
    EXPECT_EQ(size, 16u);
    // Once failed, it stays failed.
    EXPECT_EQ(reader.Feed(&data, &size), FrameReader::Result::Error);
}

TEST(FrameReader, AcceptsAPayloadOfExactlyTheLimit) {
    const std::vector<uint8_t> payload(kLimit, 0x5A);
    const auto stream = Encode(Request("VORN:Y", kLimit, kLimit), "VORN:Y", payload);
    FrameReader reader(kLimit);
    const uint8_t *data = stream.data();
    size_t size = stream.size();
    ASSERT_EQ(reader.Feed(&data, &size), FrameReader::Result::Frame);
    EXPECT_EQ(reader.Header().PayloadLength(), kLimit);
}

TEST(FrameHeader, EachBrokenRuleHasItsRefusal) {
    struct Case {
        const char *what;
        void (*change)(uint8_t *header);
        FrameError expected;
    };
    // Offsets into the header, numbers with the high byte first: body length 0 to 3, kind 4, name
    // length 5, destination 6, reserved 7, correlation 8 to 15, room 16 to 19, status 20 to 23.
    // Room 1400 is 0x0578, so h[18] = 0 with h[19] = 1 makes it 1, less than the 4 payload bytes.
    // For a name of 65 the body is raised to 70, so that the name still fits and only its own
    // limit is broken.
    const Case cases[] = {
        {"kind 0", [](uint8_t *h) { h[4] = 0; }, FrameError::UnknownKind},
        {"kind 7", [](uint8_t *h) { h[4] = 7; }, FrameError::UnknownKind},
        {"application start with name", [](uint8_t *h) { h[4] = 5; h[16] = h[17] = h[18] = h[19] = 0; }, FrameError::BadName},
        {"reserved", [](uint8_t *h) { h[7] = 1; }, FrameError::BadReserved},
        {"destination 0", [](uint8_t *h) { h[6] = 0; }, FrameError::BadDestination},
        {"correlation 0", [](uint8_t *h) { std::memset(h + 8, 0, 8); }, FrameError::NoCorrelation},
        {"name over 64", [](uint8_t *h) { h[5] = 65; h[3] = 70; }, FrameError::BadName},
        {"name beyond body", [](uint8_t *h) { h[5] = 6; h[3] = 5; }, FrameError::BadName},
        {"request without name", [](uint8_t *h) { h[5] = 0; }, FrameError::BadName},
        {"body over limit", [](uint8_t *h) { h[0] = 0x7F; }, FrameError::TooLarge},
        {"room over limit", [](uint8_t *h) { h[16] = 0x01; h[18] = 0; h[19] = 1; }, FrameError::TooLarge},
        {"bytes beyond room", [](uint8_t *h) { h[18] = 0; h[19] = 1; }, FrameError::BadRoom},
        {"status on request", [](uint8_t *h) { h[23] = 1; }, FrameError::BadStatus},
        {"reply with name", [](uint8_t *h) { h[4] = 2; h[16] = h[17] = h[18] = h[19] = 0; }, FrameError::BadName},
        {"query with bytes", [](uint8_t *h) { h[4] = 3; h[16] = h[17] = h[18] = h[19] = 0; }, FrameError::UnexpectedBody},
    };
    // A valid request: name "VORN:Y" (6), 4 payload bytes, room 1400.
    uint8_t valid[kezo::net::kHeaderSize];
    kezo::net::EncodeHeader(Request("VORN:Y", 4, 1400), valid);
    WireHeader decoded;
    // The unchanged header must pass first; otherwise a refusal below could come from something
    // other than the changed byte.
    ASSERT_EQ(kezo::net::DecodeHeader(valid, kLimit, &decoded), FrameError::None);
    for (const Case &c : cases) {
        uint8_t header[kezo::net::kHeaderSize];
        std::memcpy(header, valid, sizeof header);
        c.change(header);
        EXPECT_EQ(kezo::net::DecodeHeader(header, kLimit, &decoded), c.expected) << c.what;
    }
}

TEST(FrameReader, RefusesANameThatIsNotPrintable) {
    auto stream = Encode(Request("VORN:Y", 0, 0), "VORN:Y", {});
    // Overwrites the third character of the name. The header is untouched and valid, so the
    // refusal has to come from checking the name bytes themselves.
    stream[kezo::net::kHeaderSize + 2] = '\0';
    FrameReader reader(kLimit);
    const uint8_t *data = stream.data();
    size_t size = stream.size();
    EXPECT_EQ(reader.Feed(&data, &size), FrameReader::Result::Error);
    EXPECT_EQ(reader.Error(), FrameError::BadName);
}

}  // namespace

// An offered area takes the payload when it fits (and stays with an empty
// one); one too small is given up for storage of the payload's size.
TEST(FrameReader, DecodesIntoTheOfferedAreaWhenThePayloadFits) {
    struct Case {
        const char *what;
        uint32_t payload;
        uint32_t offered;  // 0: nothing offered
        bool in_offered;   // the payload's storage is the offered area
        uint32_t capacity; // PayloadCapacity
    };
    // Capacity is the size of the storage, not of the payload: 6 bytes in an area of 64 report 64,
    // while 7 bytes that do not fit in 6 get new storage of 7.
    const Case cases[] = {
        {"fits with room to spare", 6, 64, true, 64},
        {"fits exactly", 6, 6, true, 6},
        {"too small", 7, 6, false, 7},
        {"nothing offered", 6, 0, false, 6},
        {"empty payload keeps the area", 0, 64, true, 64},
        {"empty payload, nothing offered", 0, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> payload(c.payload, 0xA5);
        const auto stream = Encode(Request("VORN:Y", c.payload, 64), "VORN:Y", payload);
        FrameReader reader(kLimit);
        const uint8_t *offered = nullptr;
        if (c.offered != 0) {
            auto area = std::make_unique<uint8_t[]>(c.offered);
            // The reader takes ownership on the next line. This raw pointer is kept only to
            // compare addresses and must not be read through, as the area may be given up.
            offered = area.get();
            reader.OfferStorage(std::move(area), c.offered);
            EXPECT_TRUE(reader.HasStorage());
        }
        const uint8_t *data = stream.data();
        size_t size = stream.size();
        ASSERT_EQ(reader.Feed(&data, &size), FrameReader::Result::Frame);
        EXPECT_FALSE(reader.HasStorage()) << "an offered area is used or given up by one frame";
        EXPECT_EQ(reader.PayloadCapacity(), c.capacity);
        const auto storage = reader.TakePayload();
        // (A fresh allocation may land where a freed area was, so only the
        // use of the offered area is told by its address.)
        if (c.in_offered) {
            EXPECT_EQ(storage.get(), offered);
        }
        // Storage is null only when the payload is empty and no area was offered.
        EXPECT_EQ(storage == nullptr, c.capacity == 0);
        // An empty payload is skipped because storage may then be null, which memcmp does not
        // accept even for a length of 0.
        if (c.payload != 0) {
            ASSERT_NE(storage, nullptr);
            EXPECT_EQ(std::memcmp(storage.get(), payload.data(), c.payload), 0);
        }
    }
}
