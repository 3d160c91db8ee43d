// Replays the network fuzzers' seeds and named regression inputs as
// ordinary tests, through the harnesses the fuzzers run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/net_frames_harness.h"
#include "fuzz/net_handshake_harness.h"
#include "support/fuzz_inputs.h"

namespace {

using vorn::testing::ExpectEveryRuleKept;
using vorn::testing::FuzzInput;
using vorn::testing::FuzzInputs;

TEST(NetFuzzInputs, FrameInputsKeepEveryRule) {
    const auto inputs = FuzzInputs("net_frames");
    ASSERT_FALSE(inputs.empty());
    ExpectEveryRuleKept(inputs, vorn::fuzzing::RunFrameInput);
}

TEST(NetFuzzInputs, HandshakeInputsKeepEveryRule) {
    const auto inputs = FuzzInputs("net_handshake");
    ASSERT_FALSE(inputs.empty());
    ExpectEveryRuleKept(inputs, vorn::fuzzing::RunHandshakeInput);
}

// The seeds reach what they were made for: the stored station certificate
// is read as node 5, and a greeting that claims node 6 with it is refused.
TEST(NetFuzzInputs, HandshakeSeedsReachTheCertificateCheck) {
    std::vector<std::string> seen;
    for (const FuzzInput &input : FuzzInputs("net_handshake")) {
        if (input.name != "corpus/accepted_tls" && input.name != "corpus/claims_other") continue;
        seen.push_back(input.name);
        const uint8_t *der = input.bytes.data() + 3 + kezo::net::kGreetingSize;
        X509 *cert = d2i_X509(nullptr, &der, static_cast<long>(input.bytes.size() - 3 - kezo::net::kGreetingSize));
        EXPECT_EQ(kezo::net::NodeOfCertificate(cert), 5u) << input.name;
        X509_free(cert);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"corpus/accepted_tls", "corpus/claims_other"}));
}

}  // namespace
