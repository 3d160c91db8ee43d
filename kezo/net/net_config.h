// net_config.h - a station's network settings, from section [Network] of
// "KEZO.INI":
//   Node = 5                       this station's node (1..255)
//   Listen = 0.0.0.0:7705          where it accepts connections (optional)
//   Station01 = pc.example:7701    the station table: node (two hex digits,
//   Station06 = 10.0.0.6:7706        as in ":Network:Station06:") -> host:port
//   Authority = creds/authority.crt
//   Certificate = creds/station-5.crt
//   Key = creds/station-5.key      (mode 0600)
//   Plaintext = loopback           the one opt-in for no TLS: loopback only
//   ConnectTimeout, HandshakeTimeout, ReadTimeout, CallTimeout,
//   ReconnectMax (milliseconds), SendQueueLimit (bytes), PendingHandshakes,
//   MaxUnanswered
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kezo::net {

struct Endpoint {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    uint16_t port = 0;

    std::string Text() const;  // host:port, an IPv6 address in brackets
};

// "host:port" or "[v6 address]:port"; port 0..65535 (0: any, for Listen).
bool ParseEndpoint(std::string_view text, Endpoint *endpoint);
// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string &host);

struct NetConfig {
    uint32_t node = 0;
    std::optional<Endpoint> listen;
    std::map<uint32_t, Endpoint> stations;
    std::string authority, certificate, key;
    bool plaintext_loopback = false;
    uint32_t connect_timeout_ms = 2000;
    uint32_t handshake_timeout_ms = 2000;
    uint32_t read_timeout_ms = 5000;  // the longest a frame may stay half received
    uint32_t call_timeout_ms = 2000;
    uint32_t reconnect_max_ms = 2000;  // back-off between attempts grows up to this
    uint32_t send_queue_limit = 4u << 20;
    uint32_t pending_handshakes = 16;
    uint32_t max_unanswered = 65536;  // requests carried to one peer and not yet answered
    bool log_connections = true;  // not a setting: off for the in-process TCP stack of the tests
};

// A key of the profile ("Section:Name") to its value; nullopt when missing.
using ProfileLookupFn = std::function<std::optional<std::string>(const std::string &key)>;

enum class ConfigResult { Configured, NotConfigured, Invalid };

// NotConfigured when there is no [Network] Node: the station stays on the
// in-process network. Invalid, with the reason in *error, for a malformed
// value, missing credentials without the plaintext opt-in, or the opt-in
// with an address that is not loopback.
ConfigResult ReadNetConfig(const ProfileLookupFn &lookup, NetConfig *config, std::string *error);

}  // namespace kezo::net
