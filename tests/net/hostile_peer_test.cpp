// Hostile and mistaken peers of a `vorn station` in another process: each
// bad greeting or frame, a frame before authentication, wrong or borrowed
// credentials and a flood of connections close that one connection with a
// logged reason, and the station goes on serving everyone else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstring>
#include <vector>

#include "kezo/test_network.h"
#include "net/wire.h"
#include "remote_fixture.h"

namespace vorn::testing {
namespace {

using asio::ip::tcp;

// A peer that this test writes byte by byte: TLS with the credentials given
// (or none), then whatever the case sends.
class RawPeer {
public:
    // The stream needs a context even when the peer speaks plain TCP, so without one given the
    // peer makes and owns its own in context_. That member is declared before stream_ because
    // members are built in declaration order and stream_ is built from it. A context passed in is
    // borrowed, not owned.
    RawPeer(asio::ssl::context *tls) : context_(tls != nullptr ? nullptr : new asio::ssl::context(asio::ssl::context::tls)),
                                       stream_(io_, tls != nullptr ? *tls : *context_),
                                       tls_(tls != nullptr) {}

    // With a context this also runs the client's TLS handshake, so false can mean either that the
    // port could not be reached or that the handshake failed.
    bool Connect(uint16_t port) {
        asio::error_code error;
        stream_.lowest_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
        if (error) return false;
        timeval limit{5, 0};
        ::setsockopt(stream_.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (!tls_) return true;
        stream_.handshake(asio::ssl::stream_base::client, error);
        return !error;
    }
    void Write(const std::vector<uint8_t> &bytes) {
        // A write error is dropped on purpose, since the station may close the connection while
        // bytes are still going out. The cases are judged by the close and the logged reason.
        asio::error_code error;
        if (tls_)
            asio::write(stream_, asio::buffer(bytes), error);
        else
            asio::write(stream_.next_layer(), asio::buffer(bytes), error);
    }
    // Reads until the station closes the connection (true) or 5 s pass.
    bool ClosedByStation() {
        uint8_t buffer[256];
        for (;;) {
            asio::error_code error;
            // Whatever the station sends before it closes is read and thrown away; only the end of
            // the connection matters here.
            const size_t n = tls_ ? stream_.read_some(asio::buffer(buffer), error)
                                  : stream_.next_layer().read_some(asio::buffer(buffer), error);
            if (error) return error != asio::error::would_block && error != asio::error::try_again;
            if (n == 0) return true;
        }
    }

private:
    asio::io_context io_;
    std::unique_ptr<asio::ssl::context> context_;
    asio::ssl::stream<tcp::socket> stream_;
    bool tls_;
};

// Greeting(1) gives the eight bytes K Z N W 0 1 1 0. The parameters change one byte each, so a
// case can spoil the magic, the version or the claimed node and leave the rest valid.
std::vector<uint8_t> Greeting(uint8_t node, uint8_t version = 1, char first = 'K') {
    return {static_cast<uint8_t>(first), 'Z', 'N', 'W', 0, version, node, 0};
}

// Builds a header alone. The body length is only claimed, so a caller can announce a body that
// never follows. The destination is 5, the node that the stations sent these frames run as.
std::vector<uint8_t> Header(uint32_t body, uint8_t kind, uint8_t name_length, uint32_t room, uint64_t correlation = 7) {
    kezo::net::WireHeader header;
    header.body_length = body;
    header.kind = static_cast<kezo::net::WireKind>(kind);
    header.name_length = name_length;
    header.destination = 5;
    header.correlation = correlation;
    header.room = room;
    std::vector<uint8_t> bytes(kezo::net::kHeaderSize);
    kezo::net::EncodeHeader(header, bytes.data());
    bytes[4] = kind;  // also kinds the encoder does not know
    return bytes;
}

// Takes the first part by value, so the shared good greeting stays unchanged from case to case.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class HostilePeer : public RemoteNetworkTest {
protected:
    std::unique_ptr<asio::ssl::context> Tls(const Credentials &creds, uint32_t node) {
        std::string error;
        auto context = kezo::net::MakeTlsContext(creds.Files(node), node, &error);
        EXPECT_NE(context, nullptr) << error;
        return context;
    }
    // The station still serves a well-behaved PC.
    void ExpectStationServes(const StationProcess &station) {
        // Joins only until a join has succeeded, so a test may call this more than once. A failed
        // ASSERT leaves just this helper, and the calling test still goes on to stop its station.
        if (!joined_) {
            ASSERT_EQ(Join({{5, station.Port()}}), 0);
            joined_ = true;
        }
        auto *cls = kezo_test::NewClass(kezo_test::kNetTransport);
        std::snprintf(cls->ClassName, sizeof cls->ClassName, "VTERM");
        ASSERT_EQ(cls_Register(cls, 0, 0), 0);
        DrvRecord *driver = nullptr;
        // The name leads through Station05, so the lookup has to be answered over the network. A
        // driver handed back must be released here.
        EXPECT_EQ(drv_Find(":Network:Station05:VTERM:T", 0, &driver, 0), 0);
        if (driver != nullptr) kezo_test::Release(driver);
        cls_Unregister(cls, 0);
        kezo_test::Release(cls);
    }
    bool joined_ = false;
};

TEST_F(HostilePeer, EachBadGreetingOrFrameClosesItsConnectionWithItsReason) {
    StationProcess station;
    // The read time-out is cut to 300 ms so that the case which falls silent inside a frame ends
    // soon.
    ASSERT_TRUE(StartStation(station, 5, 0, "ReadTimeout=300\n")) << station.Log();
    auto tls = Tls(creds_, 1);
    const auto good = Greeting(1);
    // The header announces a 6-byte body, but only its first 10 bytes are kept, so the station is
    // left waiting inside a frame that never completes.
    auto half = Header(6, 3, 6, 0);
    half.resize(10);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *logged;
    };
    // The frame cases begin with a valid greeting, so the refusal must come from the frame. The
    // over-long one sends no body at all and is refused on its claimed length. The reply carries
    // correlation 99, which belongs to no call the station has made.
    const std::vector<Case> cases = {
        {"bad magic", Greeting(1, 1, 'X'), "bad magic at connection start"},
        {"bad version", Greeting(1, 9), "unsupported protocol version"},
        {"over-long frame", Concat(good, Header(KZ_NET_MAX_MESSAGE + 64, 1, 6, 1400)), "beyond the message-size limit"},
        {"unknown kind", Concat(good, Header(0, 77, 0, 0)), "unknown frame kind"},
        {"reply to no pending call", Concat(good, Header(0, 2, 0, 0, 99)), "answer to no pending call"},
        {"half a frame, then silence", Concat(good, half),
         "read time-out inside a frame"},
    };
    // Each case opens a new connection to the same running station, so a station that fell over in
    // one case would fail the next.
    for (const Case &c : cases) {
        RawPeer peer(tls.get());
        ASSERT_TRUE(peer.Connect(station.Port())) << c.what;
        peer.Write(c.bytes);
        EXPECT_TRUE(peer.ClosedByStation()) << c.what;
        EXPECT_TRUE(station.WaitForLog(c.logged)) << c.what << "\n" << station.Log();
    }
    // Before authentication: plain bytes where the TLS handshake belongs.
    RawPeer plain(nullptr);
    ASSERT_TRUE(plain.Connect(station.Port()));
    plain.Write(Concat(good, Header(0, 3, 0, 0)));
    EXPECT_TRUE(plain.ClosedByStation());
    EXPECT_TRUE(station.WaitForLog("TLS handshake failed")) << station.Log();
    ExpectStationServes(station);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
}

TEST_F(HostilePeer, WrongOrBorrowedCredentialsAreRefused) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Log();
    // A second Credentials makes its own authority. Its station 1 has the right node number but a
    // signer that the station under test does not know.
    Credentials strangers("vorn-creds-strangers");
    strangers.AddStation(1);
    struct Case {
        const char *what;
        std::unique_ptr<asio::ssl::context> tls;
        uint8_t greeting_node;
        const char *logged;
    };
    // Cases are pushed one at a time because each owns its context through a unique_ptr, and the
    // elements of an initializer list can only be copied.
    std::vector<Case> cases;
    cases.push_back({"another network's authority", Tls(strangers, 1), 1, "TLS handshake failed"});
    cases.push_back({"certificate of 6 claiming node 1", Tls(creds_, 6), 1, "claims a node other than its certificate's"});
    cases.push_back({"the station's own node", Tls(creds_, 5), 5, "claims this station's own node"});
    for (Case &c : cases) {
        RawPeer peer(c.tls.get());
        // A refused certificate may show as a failed handshake here or only when the connection is
        // read later, so a failed Connect is no test failure. The logged reason is required either
        // way.
        if (peer.Connect(station.Port())) {
            peer.Write(Greeting(c.greeting_node));
            EXPECT_TRUE(peer.ClosedByStation()) << c.what;
        }
        EXPECT_TRUE(station.WaitForLog(c.logged)) << c.what << "\n" << station.Log();
    }
    ExpectStationServes(station);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
}

// The PC dials station 5 and reaches a station whose certificate names 6.
TEST_F(HostilePeer, AStationAnsweringForAnotherNodeIsRefusedByTheCaller) {
    StationProcess impostor;
    ASSERT_TRUE(StartStation(impostor, 6)) << impostor.Log();
    // Node 5 is mapped to the port of a station that runs as node 6.
    ASSERT_EQ(Join({{5, impostor.Port()}}), 0);
    auto *cls = kezo_test::NewClass(kezo_test::kNetTransport);
    std::snprintf(cls->ClassName, sizeof cls->ClassName, "VTERM");
    ASSERT_EQ(cls_Register(cls, 0, 0), 0);
    DrvRecord *driver = nullptr;
    EXPECT_EQ(drv_Find(":Network:Station05:VTERM:T", 0, &driver, 0), KZ_ERR_UNREACHABLE);
    EXPECT_EQ(driver, nullptr);
    // It is the caller that refuses, so the reason is looked for in this process's trace and not
    // in the station's log.
    EXPECT_NE(Trace().find("not the station dialed"), std::string::npos) << Trace();
    cls_Unregister(cls, 0);
    kezo_test::Release(cls);
    impostor.Signal(SIGTERM);
    EXPECT_EQ(impostor.Wait(), 0);
}

TEST_F(HostilePeer, AFloodOfUnfinishedHandshakesIsBounded) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5, 0, "PendingHandshakes=2\nHandshakeTimeout=1000\n")) << station.Log();
    // The vector holds all six connections open at once. Against a limit of 2 pending handshakes,
    // and with none of them ever finishing, some must be turned away; those let in run into the
    // 1000 ms time-out.
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int i = 0; i < 6; ++i) {
        flood.push_back(std::make_unique<RawPeer>(nullptr));
        ASSERT_TRUE(flood.back()->Connect(station.Port()));
    }
    EXPECT_TRUE(station.WaitForLog("too many pending handshakes")) << station.Log();
    EXPECT_TRUE(station.WaitForLog("handshake time-out")) << station.Log();
    // Closes the flood before the well-behaved join, which needs a handshake of its own.
    flood.clear();
    ExpectStationServes(station);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
}

}  // namespace
}  // namespace vorn::testing
