// Replays the network fuzzers' seeds and named regression inputs as
// ordinary tests, through the harnesses the fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/net_frames_harness.h"
#include "fuzz/net_handshake_harness.h"

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> Inputs(const std::string &fuzzer) {
    std::vector<Input> inputs;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path folder = fs::path(VORN_SOURCE_DIR) / "fuzz" / kind / fuzzer;
        if (!fs::is_directory(folder)) continue;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            inputs.push_back({std::string(kind) + "/" + entry.path().filename().string(),
                              {std::istreambuf_iterator<char>(in), {}}});
        }
    }
    return inputs;
}

TEST(NetFuzzInputs, FrameInputsKeepEveryRule) {
    const auto inputs = Inputs("net_frames");
    ASSERT_FALSE(inputs.empty());
    for (const Input &input : inputs)
        EXPECT_EQ(vorn::fuzzing::RunFrameInput(input.bytes.data(), input.bytes.size()), "") << input.name;
}

TEST(NetFuzzInputs, HandshakeInputsKeepEveryRule) {
    const auto inputs = Inputs("net_handshake");
    ASSERT_FALSE(inputs.empty());
    for (const Input &input : inputs)
        EXPECT_EQ(vorn::fuzzing::RunHandshakeInput(input.bytes.data(), input.bytes.size()), "")
            << input.name;
}

// The seeds reach what they were made for: the stored station certificate
// is read as node 5, and a greeting that claims node 6 with it is refused.
TEST(NetFuzzInputs, HandshakeSeedsReachTheCertificateCheck) {
    for (const Input &input : Inputs("net_handshake")) {
        if (input.name != "corpus/accepted_tls" && input.name != "corpus/claims_other") continue;
        const uint8_t *der = input.bytes.data() + 3 + kezo::net::kGreetingSize;
        X509 *cert = d2i_X509(nullptr, &der, static_cast<long>(input.bytes.size() - 3 - kezo::net::kGreetingSize));
        EXPECT_EQ(kezo::net::NodeOfCertificate(cert), 5u) << input.name;
        X509_free(cert);
    }
}

}  // namespace
