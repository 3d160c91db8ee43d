// [Network] settings: what a station reads, the refusals, and the plaintext
// opt-in that only loopback may use.
#include <gtest/gtest.h>

#include <map>

#include "net/net_config.h"

namespace {

using kezo::net::ConfigResult;
using kezo::net::NetConfig;
using Profile = std::map<std::string, std::string>;

// Feeds settings from a map to the configuration reader, which asks for them key by key through a
// callback and answers Configured, NotConfigured or Invalid. A key not in the map comes back as
// nullopt, so a setting that is absent differs from one that is empty. Tests of single settings
// start from a profile that is otherwise complete, so a refusal can be put down to the value under
// test, and the error text must name the cause.
ConfigResult Read(const Profile &profile, NetConfig *config, std::string *error) {
    return kezo::net::ReadNetConfig(
        [&](const std::string &key) -> std::optional<std::string> {
            auto it = profile.find(key);
            if (it == profile.end()) return std::nullopt;
            return it->second;
        },
        config, error);
}

// Adds the three credential paths to a copy of the profile, replacing any already there. No test
// here creates these files, so a Configured result rests on the paths being given and not on what
// they hold.
Profile WithCredentials(Profile profile) {
    profile["Network:Authority"] = "c/authority.crt";
    profile["Network:Certificate"] = "c/station-5.crt";
    profile["Network:Key"] = "c/station-5.key";
    return profile;
}

TEST(NetConfig, ReadsNodeListenTableCredentialsAndTimeOuts) {
    NetConfig config;
    std::string error;
    // The two digits after Station are hexadecimal, so StationFF is node 255. Of the three
    // stations listed, Station05 is this node itself, which leaves two peers.
    const Profile profile = WithCredentials({{"Network:Node", "5"},
                                             {"Network:Listen", "[::]:7705"},
                                             {"Network:Station01", "pc.example:7701"},
                                             {"Network:Station05", "10.0.0.5:7705"},
                                             {"Network:StationFF", "127.0.0.9:7999"},
                                             {"Network:ReadTimeout", "750"},
                                             {"Network:PendingHandshakes", "4"}});
    ASSERT_EQ(Read(profile, &config, &error), ConfigResult::Configured) << error;
    EXPECT_EQ(config.node, 5u);
    ASSERT_TRUE(config.listen);
    // The brackets only separate an IPv6 address from its port: [::]:7705 becomes host :: and port
    // 7705.
    EXPECT_EQ(config.listen->host, "::");
    EXPECT_EQ(config.listen->port, 7705);
    EXPECT_EQ(config.stations.size(), 2u);  // its own entry is not a peer
    EXPECT_EQ(config.stations.at(1).Text(), "pc.example:7701");
    EXPECT_EQ(config.stations.at(255).Text(), "127.0.0.9:7999");
    EXPECT_EQ(config.read_timeout_ms, 750u);
    EXPECT_EQ(config.pending_handshakes, 4u);
    // The profile sets no connect time-out, so this is the default.
    EXPECT_EQ(config.connect_timeout_ms, 2000u);
    EXPECT_EQ(config.key, "c/station-5.key");
    EXPECT_FALSE(config.plaintext_loopback);
}

TEST(NetConfig, WithoutNodeTheStationStaysInProcess) {
    NetConfig config;
    std::string error;
    // A Listen address without a Node is not an error; the result is NotConfigured, not Invalid.
    EXPECT_EQ(Read({{"Network:Listen", "127.0.0.1:1"}}, &config, &error), ConfigResult::NotConfigured);
}

TEST(NetConfig, RefusesMalformedValues) {
    struct Case {
        const char *key;
        const char *value;
        const char *message;
    };
    // Among the edges are 256, one past the last node; ::1:7705, an IPv6 address without brackets;
    // and 70000, above the highest port, 65535. Port 0 is refused for a station to dial, although
    // Listen accepts it in other tests.
    const Case cases[] = {
        {"Network:Node", "0", "Node"},
        {"Network:Node", "256", "Node"},
        {"Network:Node", "5x", "Node"},
        {"Network:Listen", "7705", "Listen"},
        {"Network:Listen", "::1:7705", "Listen"},
        {"Network:Listen", "[::1]7705", "Listen"},
        {"Network:Listen", "host:70000", "Listen"},
        {"Network:Station02", "host:0", "Station02"},
        {"Network:Station02", "host", "Station02"},
        {"Network:ReadTimeout", "0", "ReadTimeout"},
        {"Network:ReadTimeout", "-1", "ReadTimeout"},
        {"Network:SendQueueLimit", "10", "SendQueueLimit"},
        {"Network:Plaintext", "yes", "Plaintext"},
    };
    for (const Case &c : cases) {
        Profile profile = WithCredentials({{"Network:Node", "5"}});
        // Replaces the valid Node in the Node cases and adds one bad setting in the others.
        profile[c.key] = c.value;
        NetConfig config;
        std::string error;
        EXPECT_EQ(Read(profile, &config, &error), ConfigResult::Invalid) << c.key << "=" << c.value;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(NetConfig, WithoutCredentialsNetworkingIsRefusedWithHowToMakeThem) {
    NetConfig config;
    std::string error;
    // Listening on loopback does not by itself lift the need for credentials; the profile must
    // also ask for plaintext.
    EXPECT_EQ(Read({{"Network:Node", "5"}, {"Network:Listen", "127.0.0.1:0"}}, &config, &error),
              ConfigResult::Invalid);
    EXPECT_NE(error.find("no credentials"), std::string::npos) << error;
    EXPECT_NE(error.find("vorn credentials authority"), std::string::npos) << error;
}

TEST(NetConfig, PlaintextIsAllowedOnlyOnLoopback) {
    struct Case {
        const char *listen;
        const char *peer;
        ConfigResult expected;
    };
    const Case cases[] = {
        {"127.0.0.1:0", "127.0.0.2:7701", ConfigResult::Configured},
        {"[::1]:0", "localhost:7701", ConfigResult::Configured},
        {"0.0.0.0:7705", "127.0.0.1:7701", ConfigResult::Invalid},
        {"127.0.0.1:7705", "10.0.0.1:7701", ConfigResult::Invalid},
        {"127.0.0.1:7705", "pc.example:7701", ConfigResult::Invalid},
    };
    for (const Case &c : cases) {
        NetConfig config;
        std::string error;
        const Profile profile = {{"Network:Node", "5"},
                                 {"Network:Plaintext", "loopback"},
                                 {"Network:Listen", c.listen},
                                 {"Network:Station01", c.peer}};
        EXPECT_EQ(Read(profile, &config, &error), c.expected) << c.listen << " " << c.peer << error;
        if (c.expected == ConfigResult::Configured) {
            EXPECT_TRUE(config.plaintext_loopback);
        } else {
            EXPECT_NE(error.find("loopback"), std::string::npos);
        }
    }
}

}  // namespace
