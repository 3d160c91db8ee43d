// tcp_transport.h - the transport to stations in other processes: one TCP
// connection per peer station (TLS 1.3 with mutual authentication, or the
// plaintext loopback opt-in), length-prefixed frames, any number of requests
// in flight on it. It is part of libkezomain.so; the router sends it the
// frames of the nodes it claims.
//
// The peer's node is the one its certificate names; a frame's source is
// always that node. A request whose connection is lost, or that cannot be
// sent because its station cannot be reached, is answered here at once with
// KZ_ERR_UNREACHABLE, so that its caller does not wait for the time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/net_config.h"
#include "transport.h"

namespace asio::ssl {
class context;
}

namespace kezo::net {

class TcpTransport final : public Transport {
public:
    // tls null: the plaintext loopback opt-in.
    TcpTransport(const NetConfig &config, std::unique_ptr<asio::ssl::context> tls, FrameSink &sink);
    ~TcpTransport() override;
    TcpTransport(const TcpTransport &) = delete;
    TcpTransport &operator=(const TcpTransport &) = delete;

    // Opens the listener (when configured) and starts the network's thread.
    bool Start(std::string *error);
    // Closes every connection, fails what was in flight, stops the thread.
    // Sends after this are answered as unreachable.
    void Stop();
    uint16_t ListenPort() const;
    uint32_t Connections() const;  // authenticated connections now
    // Adds a station to the table (no effect for a node already known).
    void AddPeer(uint32_t node, const Endpoint &endpoint);
    // Bytes written to and read from all connections since start.
    void Bytes(uint64_t *sent, uint64_t *received) const;

    // As Transport: never blocks on the network; Connect waits for the
    // connection (at most the connect and handshake time-outs).
    int32_t Send(std::unique_ptr<Frame> frame) override;
    int32_t Connect(uint32_t source, uint32_t destination) override;

    // Called when a peer node becomes known (from the table at start, or
    // when a station connects): the router should send its frames here.
    using RouteFn = void (*)(uint32_t node, Transport *transport);
    void OnRoute(RouteFn route) { route_ = route; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    RouteFn route_ = nullptr;
};

}  // namespace kezo::net
