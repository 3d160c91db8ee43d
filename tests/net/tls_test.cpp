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

// One connection on loopback, both handshakes run to their end.
Outcome Handshake(asio::ssl::context &server, asio::ssl::context &client) {
    asio::io_context io;
    // Port 0 lets the system choose, and the client takes the real port from local_endpoint. The
    // acceptor listens as soon as it is built, so the connect below cannot come too early.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Stream accepted(io, server);
    Stream dialing(io, client);
    Outcome outcome;
    // Both sides start out as failed, so a side whose handler never ran does not pass for a
    // success.
    outcome.server = outcome.client = asio::error::would_block;
    acceptor.async_accept(accepted.lowest_layer(), [&](asio::error_code error) {
        if (error) {
            outcome.server = error;
            return;
        }
        accepted.async_handshake(asio::ssl::stream_base::server, [&](asio::error_code e) {
            outcome.server = e;
            // The node is read only after a handshake without error. Otherwise it stays 0, which
            // the refusal tests look for.
            if (!e) outcome.server_saw_node = kezo::net::VerifiedPeerNode(accepted.native_handle());
        });
    });
    dialing.lowest_layer().async_connect(acceptor.local_endpoint(), [&](asio::error_code error) {
        if (error) {
            outcome.client = error;
            return;
        }
        dialing.async_handshake(asio::ssl::stream_base::client, [&](asio::error_code e) {
            outcome.client = e;
            if (!e) outcome.client_saw_node = kezo::net::VerifiedPeerNode(dialing.native_handle());
            // A failed handshake on the other side shows here only when it
            // reads: close, so that the server's side ends either way.
            if (e) dialing.lowest_layer().close();
        });
    });
    // Both sides run as callbacks on this one thread, so they share outcome without a lock. The
    // run ends early when no work is left. Handlers still open at the limit are destroyed without
    // being called.
    io.run_for(std::chrono::seconds(10));
    return outcome;
}

// An EXPECT does not end the test, so a failed set-up is reported here with its text and null is
// returned. Callers must check the pointer before they use it.
std::unique_ptr<asio::ssl::context> Context(const Credentials &creds, uint32_t node) {
    std::string error;
    auto context = kezo::net::MakeTlsContext(creds.Files(node), node, &error);
    EXPECT_NE(context, nullptr) << error;
    return context;
}

TEST(Tls, StationsOfOneAuthorityAuthenticateEachOther) {
    Credentials creds;
    creds.AddStation(1);
    creds.AddStation(5);
    auto server = Context(creds, 5);
    auto client = Context(creds, 1);
    ASSERT_TRUE(server && client);
    const Outcome outcome = Handshake(*server, *client);
    EXPECT_FALSE(outcome.server) << outcome.server.message();
    EXPECT_FALSE(outcome.client) << outcome.client.message();
    // The server is station 5 and the client station 1, so each has to see the other's number and
    // not its own.
    EXPECT_EQ(outcome.server_saw_node, 1u);
    EXPECT_EQ(outcome.client_saw_node, 5u);
}

TEST(Tls, StationOfAnotherAuthorityIsRefused) {
    Credentials ours;
    Credentials theirs("vorn-creds-other");
    ours.AddStation(5);
    theirs.AddStation(1);
    auto server = Context(ours, 5);
    auto client = Context(theirs, 1);
    ASSERT_TRUE(server && client);
    const Outcome outcome = Handshake(*server, *client);
    EXPECT_TRUE(outcome.server);
    // The client refuses as well, because the server's certificate does not come from the client's
    // authority either.
    EXPECT_TRUE(outcome.client);
    EXPECT_EQ(outcome.server_saw_node, 0u);
}

TEST(Tls, PeerWithoutCertificateIsRefused) {
    Credentials creds;
    creds.AddStation(5);
    auto server = Context(creds, 5);
    ASSERT_TRUE(server);
    asio::ssl::context anonymous(asio::ssl::context::tls_client);
    // The client accepts any server and has no certificate to show, so the refusal has to come
    // from the server. Only the server's outcome is checked: in TLS 1.3 a client can finish its
    // handshake before the server has judged the client's answer.
    SSL_CTX_set_verify(anonymous.native_handle(), SSL_VERIFY_NONE, nullptr);
    const Outcome outcome = Handshake(*server, anonymous);
    EXPECT_TRUE(outcome.server);
    EXPECT_EQ(outcome.server_saw_node, 0u);
}

TEST(Tls, OlderProtocolVersionsAreRefused) {
    Credentials creds;
    creds.AddStation(1);
    creds.AddStation(5);
    auto server = Context(creds, 5);
    auto client = Context(creds, 1);
    ASSERT_TRUE(server && client);
    // Setting both bounds ties the client to TLS 1.2. Its credentials stay those of the same
    // authority, so the version is all there is to refuse.
    SSL_CTX_set_min_proto_version(client->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(client->native_handle(), TLS1_2_VERSION);
    const Outcome outcome = Handshake(*server, *client);
    EXPECT_TRUE(outcome.server);
    EXPECT_TRUE(outcome.client);
}

TEST(Tls, OwnCredentialsAreCheckedAtSetUp) {
    Credentials creds;
    Credentials other("vorn-creds-other");
    creds.AddStation(5);
    other.AddStation(6);
    struct Case {
        const char *what;
        kezo::net::TlsFiles files;
        uint32_t node;
        const char *message;
    };
    // Each row has its own reason to fail. "another node" asks for station 6 with the files of
    // station 5. "another authority" takes station 6's certificate together with its own key, so
    // node and key match and only the signature is wrong.
    const Case cases[] = {
        {"none", {"", "", ""}, 5, "vorn credentials authority"},
        {"missing certificate", {creds.Files(5).authority, creds.Path("nope.crt"), creds.Files(5).key},
         5, "nope.crt: not a readable certificate"},
        {"another node", creds.Files(5), 6, "certificate of station 5, not of station 6"},
        {"another authority", {creds.Files(5).authority, other.Files(6).certificate, other.Files(6).key},
         6, "was not signed by the authority"},
        {"key of another station", {creds.Files(5).authority, creds.Files(5).certificate,
                                    creds.Path(kezo::net::kAuthorityKeyFile)},
         5, "does not belong"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(kezo::net::MakeTlsContext(c.files, c.node, &error), nullptr) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // The mode changes only after the table, because rows above use the same key file and must
    // fail for their own reasons. 0644 lets group and others read it.
    ASSERT_EQ(::chmod(creds.Files(5).key.c_str(), 0644), 0);
    std::string error;
    EXPECT_EQ(kezo::net::MakeTlsContext(creds.Files(5), 5, &error), nullptr);
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
}

}  // namespace
