/*
 * Turns the text values of a profile into a NetConfig, reaching them only through the lookup
 * function it is given. Small strict parsers for numbers and endpoints refuse a malformed value
 * rather than guess at it. ReadNetConfig takes the node first, as its absence means no network at
 * all, then addresses, limits and credentials. The choice between plaintext and TLS is judged
 * last, because it depends on the addresses and paths read before it.
 */
#include "net_config.h"

#include <arpa/inet.h>

#include <cstdio>

#include "credentials.h"

namespace kezo::net {
namespace {

// Takes decimal digits only: no sign, blank or hex prefix. At most ten digits keep the sum below
// 10^10, far inside 64 bits, so it cannot wrap before it is compared with max. *value is left
// alone on failure.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t *value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > max) return false;
    *value = number;
    return true;
}

// One row for each plain numeric setting; the member pointer lets a single loop in ReadNetConfig
// check and store them. Both bounds are inclusive, and max must fit in 32 bits because the value
// is cast to uint32_t.
struct NumberKey {
    const char *name;
    uint32_t NetConfig::*field;
    uint64_t min;
    uint64_t max;
};
constexpr NumberKey kNumberKeys[] = {
    {"ConnectTimeout", &NetConfig::connect_timeout_ms, 1, 600000},
    {"HandshakeTimeout", &NetConfig::handshake_timeout_ms, 1, 600000},
    {"ReadTimeout", &NetConfig::read_timeout_ms, 1, 600000},
    {"CallTimeout", &NetConfig::call_timeout_ms, 1, 600000},
    {"ReconnectMax", &NetConfig::reconnect_max_ms, 1, 600000},
    {"SendQueueLimit", &NetConfig::send_queue_limit, 64 * 1024, 1u << 30},
    {"PendingHandshakes", &NetConfig::pending_handshakes, 1, 4096},
    {"MaxUnanswered", &NetConfig::max_unanswered, 1, 1u << 20},
};

std::string Key(const char *name) { return std::string("Network:") + name; }

}  // namespace

std::string Endpoint::Text() const {
    // The brackets keep the address's own colons apart from the one before the port: host "::1"
    // with port 7701 gives "[::1]:7701", which ParseEndpoint reads back.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseEndpoint(std::string_view text, Endpoint *endpoint) {
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        // In "[::1]:7701" close is 4, so the host is the 3 characters from 1 and the port starts
        // at 6. The size test comes before the look at the character after the bracket.
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        // Brackets are for IPv6 only, so "[localhost]:80" is refused.
        if (host.find(':') == std::string_view::npos) return false;
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return false;  // a bare IPv6 address
    }
    uint64_t number = 0;
    if (host.empty() || !ParseNumber(port, 65535, &number)) return false;
    // Printable ASCII only. Bytes above 127 fail whether char is signed (they are negative, below
    // the blank) or unsigned (above '~').
    for (char c : host)
        if (c <= ' ' || c > '~' || c == '[' || c == ']' || c == '/') return false;
    endpoint->host = std::string(host);
    endpoint->port = static_cast<uint16_t>(number);
    return true;
}

bool IsLoopbackHost(const std::string &host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

ConfigResult ReadNetConfig(const ProfileLookupFn &lookup, NetConfig *config, std::string *error) {
    // Filled locally, so *config keeps its old content unless every check passes.
    NetConfig result;
    const auto node = lookup(Key("Node"));
    if (!node) return ConfigResult::NotConfigured;
    uint64_t number = 0;
    if (!ParseNumber(*node, 255, &number) || number == 0) {
        *error = "[Network] Node must be a node number 1..255";
        return ConfigResult::Invalid;
    }
    result.node = static_cast<uint32_t>(number);

    if (const auto listen = lookup(Key("Listen"))) {
        Endpoint endpoint;
        if (!ParseEndpoint(*listen, &endpoint)) {
            *error = "[Network] Listen must be host:port";
            return ConfigResult::Invalid;
        }
        result.listen = endpoint;
    }
    for (uint32_t peer = 1; peer <= 255; ++peer) {
        char name[16];
        // The number is in upper-case hex: node 10 is Station0A, while Station10 is node 16.
        std::snprintf(name, sizeof name, "Station%02X", peer);
        const auto value = lookup(Key(name));
        if (!value) continue;
        Endpoint endpoint;
        // Port 0 parses, but a station that is to be dialed needs a real port.
        if (!ParseEndpoint(*value, &endpoint) || endpoint.port == 0) {
            *error = std::string("[Network] ") + name + " must be host:port with a port";
            return ConfigResult::Invalid;
        }
        // Skipped only after parsing, so a malformed entry for this station is still an error.
        if (peer == result.node) continue;  // this station's own entry, as in a shared table
        result.stations[peer] = endpoint;
    }
    for (const NumberKey &key : kNumberKeys) {
        const auto value = lookup(Key(key.name));
        if (!value) continue;
        if (!ParseNumber(*value, key.max, &number) || number < key.min) {
            *error = std::string("[Network] ") + key.name + " must be a number " +
                     std::to_string(key.min) + ".." + std::to_string(key.max);
            return ConfigResult::Invalid;
        }
        result.*key.field = static_cast<uint32_t>(number);
    }

    result.authority = lookup(Key("Authority")).value_or("");
    result.certificate = lookup(Key("Certificate")).value_or("");
    result.key = lookup(Key("Key")).value_or("");
    if (const auto plaintext = lookup(Key("Plaintext"))) {
        if (*plaintext != "loopback") {
            *error = "[Network] Plaintext accepts only the value loopback";
            return ConfigResult::Invalid;
        }
        result.plaintext_loopback = true;
    }
    if (result.plaintext_loopback) {
        // Without a listener there is no address to object to, and an empty station table passes
        // as well.
        bool loopback = !result.listen || IsLoopbackHost(result.listen->host);
        for (const auto &[peer, endpoint] : result.stations) loopback = loopback && IsLoopbackHost(endpoint.host);
        if (!loopback) {
            *error = "[Network] Plaintext=loopback, but an address is not loopback: plaintext is "
                     "allowed only on 127.0.0.0/8 and ::1";
            return ConfigResult::Invalid;
        }
    } else if (result.authority.empty() || result.certificate.empty() || result.key.empty()) {
        *error = "networking refused: no credentials. To make them, " + CredentialsHowTo();
        return ConfigResult::Invalid;
    }
    *config = result;
    return ConfigResult::Configured;
}

}  // namespace kezo::net
