// TLS between two stations over loopback: mutual authentication with the
// network's authority, TLS 1.3 only, the peer's node from its certificate;
// and the refusals of a station's own credentials at set-up.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>

#include "credentials_fixture.h"

namespace {

using asio::ip::tcp;
using vorn::testing::Credentials;
using Stream = asio::ssl::stream<tcp::socket>;

struct Outcome {
    asio::error_code server;
    asio::error_code client;
    uint32_t server_saw_node = 0;  // the node the accepting side authenticated
    uint32_t client_saw_node = 0;
};

// Once the socket under `stream` is connected, runs its handshake as `role`;
// `result` gets how either ended and `peer_node` the node the other side
// authenticated as.
auto HandshakeOnceConnected(Stream &stream, asio::ssl::stream_base::handshake_type role,
                            asio::error_code &result, uint32_t &peer_node) {
    return [&stream, role, &result, &peer_node](asio::error_code error) {
        if (error) {
            result = error;
            return;
        }
        stream.async_handshake(role, [&stream, role, &result, &peer_node](asio::error_code e) {
            result = e;
            if (!e) peer_node = kezo::net::VerifiedPeerNode(stream.native_handle());
            // When the dialing side's handshake fails, the accepting side may
            // still wait for its next message: close, so that the accepting
            // side's handshake ends either way.
            if (e && role == asio::ssl::stream_base::client) stream.lowest_layer().close();
        });
    };
}

// One connection on loopback, both handshakes run to their end.
Outcome Handshake(asio::ssl::context &server, asio::ssl::context &client) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Stream accepted(io, server);
    Stream dialing(io, client);
    Outcome outcome;
    outcome.server = outcome.client = asio::error::would_block;
    acceptor.async_accept(accepted.lowest_layer(),
                          HandshakeOnceConnected(accepted, asio::ssl::stream_base::server, outcome.server,
                                                 outcome.server_saw_node));
    dialing.lowest_layer().async_connect(acceptor.local_endpoint(),
                                         HandshakeOnceConnected(dialing, asio::ssl::stream_base::client,
                                                                outcome.client, outcome.client_saw_node));
    io.run_for(std::chrono::seconds(10));
    return outcome;
}

// Each test has the credentials of one network's authority in creds_.
// MakeStations adds stations 5 and 1 to them and makes their contexts:
// server_ for 5, which accepts, and client_ for 1, which dials.
class Tls : public ::testing::Test {
protected:
    // A station's context; a failure to make it fails the test.
    static std::unique_ptr<asio::ssl::context> Context(const Credentials &creds, uint32_t node) {
        std::string error;
        auto context = kezo::net::MakeTlsContext(creds.Files(node), node, &error);
        EXPECT_NE(context, nullptr) << error;
        return context;
    }
    void MakeStations() {
        creds_.AddStation(1);
        creds_.AddStation(5);
        server_ = Context(creds_, 5);
        client_ = Context(creds_, 1);
    }

    Credentials creds_;
    std::unique_ptr<asio::ssl::context> server_;
    std::unique_ptr<asio::ssl::context> client_;
};

TEST_F(Tls, StationsOfOneAuthorityAuthenticateEachOther) {
    MakeStations();
    ASSERT_TRUE(server_ && client_);
    const Outcome outcome = Handshake(*server_, *client_);
    EXPECT_FALSE(outcome.server) << outcome.server.message();
    EXPECT_FALSE(outcome.client) << outcome.client.message();
    EXPECT_EQ(outcome.server_saw_node, 1u);
    EXPECT_EQ(outcome.client_saw_node, 5u);
}

TEST_F(Tls, StationOfAnotherAuthorityIsRefused) {
    Credentials theirs("vorn-creds-other");
    creds_.AddStation(5);
    theirs.AddStation(1);
    server_ = Context(creds_, 5);
    client_ = Context(theirs, 1);
    ASSERT_TRUE(server_ && client_);
    const Outcome outcome = Handshake(*server_, *client_);
    EXPECT_TRUE(outcome.server);
    EXPECT_TRUE(outcome.client);
    EXPECT_EQ(outcome.server_saw_node, 0u);
}

TEST_F(Tls, PeerWithoutCertificateIsRefused) {
    creds_.AddStation(5);
    server_ = Context(creds_, 5);
    ASSERT_TRUE(server_);
    asio::ssl::context anonymous(asio::ssl::context::tls_client);
    SSL_CTX_set_verify(anonymous.native_handle(), SSL_VERIFY_NONE, nullptr);
    const Outcome outcome = Handshake(*server_, anonymous);
    EXPECT_TRUE(outcome.server);
    EXPECT_EQ(outcome.server_saw_node, 0u);
}

TEST_F(Tls, OlderProtocolVersionsAreRefused) {
    MakeStations();
    ASSERT_TRUE(server_ && client_);
    SSL_CTX_set_min_proto_version(client_->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(client_->native_handle(), TLS1_2_VERSION);
    const Outcome outcome = Handshake(*server_, *client_);
    EXPECT_TRUE(outcome.server);
    EXPECT_TRUE(outcome.client);
}

TEST_F(Tls, OwnCredentialsAreCheckedAtSetUp) {
    Credentials other("vorn-creds-other");
    creds_.AddStation(5);
    other.AddStation(6);
    struct Case {
        const char *what;
        kezo::net::TlsFiles files;
        uint32_t node;
        const char *message;
    };
    const Case cases[] = {
        {"none", {"", "", ""}, 5, "vorn credentials authority"},
        {"missing certificate", {creds_.Files(5).authority, creds_.Path("nope.crt"), creds_.Files(5).key},
         5, "nope.crt: not a readable certificate"},
        {"another node", creds_.Files(5), 6, "certificate of station 5, not of station 6"},
        {"another authority", {creds_.Files(5).authority, other.Files(6).certificate, other.Files(6).key},
         6, "was not signed by the authority"},
        {"key of another station", {creds_.Files(5).authority, creds_.Files(5).certificate,
                                    creds_.Path(kezo::net::kAuthorityKeyFile)},
         5, "does not belong"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(kezo::net::MakeTlsContext(c.files, c.node, &error), nullptr) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    ASSERT_EQ(::chmod(creds_.Files(5).key.c_str(), 0644), 0);
    std::string error;
    EXPECT_EQ(kezo::net::MakeTlsContext(creds_.Files(5), 5, &error), nullptr);
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
}

}  // namespace
