// Starting and stopping the network between processes (kezo/network.h):
// the [Network] settings of KEZO.INI, the TLS context, the TCP transport, and
// the router's routes for the nodes it reaches.
#include <asio/ssl.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "kezo/harness.h"
#include "kezo/network.h"
#include "net/net_config.h"
#include "net/tls.h"
#include "profile.h"
#include "router.h"
#include "station_table.h"
#include "tcp_transport.h"

namespace kezo::net {
namespace {

// The one network of the process. The mutex guards all the other fields, and transport is non-null
// just while the network is started.
struct NetworkState {
    std::mutex mutex;
    TcpTransport *transport = nullptr;
    // Stopped transports are kept, never freed: a sender may still hold one.
    std::vector<TcpTransport *> retired;
    std::string error;
};

// Allocated once and never deleted, so threads still running while the process exits do not find
// it destroyed.
NetworkState &State() {
    static NetworkState *state = new NetworkState;
    return *state;
}

void Route(uint32_t node, Transport *transport) { Network().SetRoute(node, transport); }

std::optional<std::string> Lookup(const std::string &key) {
    int32_t status = 0;
    return ProfileLookup("KEZO.INI", key.c_str(), &status);
}

// The caller must hold state.mutex. Handing status back lets a failure be recorded and returned in
// one statement.
int32_t Fail(NetworkState &state, int32_t status, std::string message) {
    state.error = std::move(message);
    return status;
}

}  // namespace
}  // namespace kezo::net

using namespace kezo::net;

extern "C" {

// Works up from settings to TLS context to transport, and stores the transport only once it has
// started. A failure on the way leaves state.transport null, so a later call can try again; the
// reason stays in state.error until the next start clears it.
int32_t kzh_NetworkStart(void) {
    NetworkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.error.clear();
    if (state.transport != nullptr) return Fail(state, KZ_ERR_EXISTS, "the network is started already");
    NetConfig config;
    std::string error;
    switch (ReadNetConfig(&Lookup, &config, &error)) {
    case ConfigResult::NotConfigured:
        return Fail(state, KZ_ERR_NOTFOUND, "no [Network] Node in KEZO.INI: this station is on no network");
    case ConfigResult::Invalid:
        return Fail(state, KZ_ERR_PARAM, error);
    case ConfigResult::Configured:
        break;
    }
    // Stays null for plaintext, which is how the transport is built without TLS.
    std::unique_ptr<asio::ssl::context> tls;
    if (!config.plaintext_loopback) {
        tls = MakeTlsContext({config.authority, config.certificate, config.key}, config.node, &error);
        if (tls == nullptr) return Fail(state, KZ_ERR_PARAM, error);
    }
    auto *transport = new TcpTransport(config, std::move(tls), kezo::Stations());
    // Set before Start, so the callback is in place by the time the transport begins to work.
    transport->OnRoute(&Route);
    if (!transport->Start(&error)) {
        delete transport;
        return Fail(state, KZ_ERR_PARAM, error);
    }
    state.transport = transport;
    // Applied only after a successful start, so a failed one does not change the timeout.
    kzh_SetNetTimeout(config.call_timeout_ms);
    std::string line = "network: station " + std::to_string(config.node) +
                       (config.plaintext_loopback
                            ? " on the network in PLAINTEXT (Network:Plaintext=loopback): peers are "
                              "not authenticated"
                            : " on the network (TLS 1.3, mutual authentication)");
    // The port is asked of the transport, not taken from config: with Listen port 0 the system
    // picks one, and the trace should show the real number.
    if (config.listen)
        line += ", listening on " + Endpoint{config.listen->host, transport->ListenPort()}.Text();
    TracePrint(1, "%s\n", line.c_str());
    return 0;
}

const char *kzh_NetworkError(void) {
    NetworkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The copy belongs to the calling thread, so the returned pointer outlives the lock and is not
    // disturbed by other threads. It holds until the same thread calls again.
    static thread_local std::string copy;
    copy = state.error;
    return copy.c_str();
}

uint32_t kzh_NetworkListenPort(void) {
    NetworkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.transport != nullptr ? state.transport->ListenPort() : 0;
}

uint32_t kzh_NetworkConnections(void) {
    NetworkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.transport != nullptr ? state.transport->Connections() : 0;
}

void kzh_NetworkBytes(uint64_t *Sent, uint64_t *Received) {
    uint64_t sent = 0, received = 0;
    NetworkState &state = State();
    {
        // The lock covers only the reading of the counters. Both stay 0 when the network is not
        // started, and either output pointer may be null.
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.transport != nullptr) state.transport->Bytes(&sent, &received);
    }
    if (Sent != nullptr) *Sent = sent;
    if (Received != nullptr) *Received = received;
}

void kzh_NetworkStop(void) {
    NetworkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.transport == nullptr) return;
    // Routes go before the transport stops, so new frames are no longer directed to it. The sweep
    // covers all nodes rather than just the configured ones, and skips those hosted in this
    // process, whose routes are not this transport's to clear.
    for (uint32_t node = 1; node <= 255; ++node)
        if (!kezo::Stations().Hosts(node)) kezo::Network().SetRoute(node, nullptr);
    state.transport->Stop();
    // Kept: a sender may still hold it; stopped, it answers as unreachable.
    state.retired.push_back(state.transport);
    // Allows kzh_NetworkStart to make a new transport; the old one is not started again.
    state.transport = nullptr;
}

}  // extern "C"
