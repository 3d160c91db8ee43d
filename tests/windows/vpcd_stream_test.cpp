// The vpcd stream's Windows form (Winsock) against a listener on loopback
// that plays the reader driver's part: it accepts the stream's connection,
// reads what the stream writes as raw bytes, and writes frames the way the
// driver does, the length and the payload in two sends.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pcsc/vpcd_stream.h"

namespace {

constexpr uint32_t kConnectTimeoutMs = 5000;

// A blocking loopback listener and the one connection it accepts.
class Driver {
public:
    Driver() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;  // any free port
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 1);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Driver() {
        if (peer_ != INVALID_SOCKET) closesocket(peer_);
        closesocket(listener_);
    }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    uint16_t port() const { return port_; }
    bool Accept() {
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ != INVALID_SOCKET;
    }
    bool Send(const std::vector<uint8_t> &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = send(peer_, reinterpret_cast<const char *>(bytes.data() + done),
                               static_cast<int>(bytes.size() - done), 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // A frame as the driver writes it: the length, then the payload.
    bool SendFrame(const std::vector<uint8_t> &payload) {
        const std::vector<uint8_t> prefix{static_cast<uint8_t>(payload.size() >> 8),
                                          static_cast<uint8_t>(payload.size())};
        return Send(prefix) && (payload.empty() || Send(payload));
    }
    std::vector<uint8_t> Receive(size_t count) {
        std::vector<uint8_t> bytes(count);
        size_t done = 0;
        while (done < count) {
            const int n = recv(peer_, reinterpret_cast<char *>(bytes.data() + done),
                               static_cast<int>(count - done), 0);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
        return bytes;
    }
    void Hangup() {
        closesocket(peer_);
        peer_ = INVALID_SOCKET;
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    uint16_t port_ = 0;
};

class VpcdStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    // The stream connected to the driver, which has accepted it.
    void Connect() {
        auto accepted = std::async(std::launch::async, [this] { return driver_.Accept(); });
        ASSERT_TRUE(stream_->Connect("127.0.0.1", driver_.port(), kConnectTimeoutMs));
        ASSERT_TRUE(accepted.get());
    }

    Driver driver_;
    std::unique_ptr<vornapf::VpcdStream> stream_ = vornapf::MakeVpcdStream();
};

std::vector<uint8_t> Payload(size_t size) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    return payload;
}

class FrameSizes : public VpcdStreamTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FrameSizes, GoBothWaysWithTheirBigEndianLength) {
    Connect();
    const std::vector<uint8_t> payload = Payload(GetParam());

    ASSERT_TRUE(stream_->WriteFrame(payload.data(), payload.size()));
    const std::vector<uint8_t> prefix = driver_.Receive(2);
    ASSERT_EQ(prefix.size(), 2u);
    EXPECT_EQ((size_t{prefix[0]} << 8) | prefix[1], payload.size());
    EXPECT_EQ(driver_.Receive(payload.size()), payload);

    ASSERT_TRUE(driver_.SendFrame(payload));
    std::vector<uint8_t> read(payload.size() + 1);
    size_t length = 0;
    ASSERT_TRUE(stream_->ReadFrame(read.data(), read.size(), &length));
    read.resize(length);
    EXPECT_EQ(read, payload);
}

// Empty (the driver's requests carry none), one byte, across the length's low
// byte, and the largest the card side writes.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizes, ::testing::Values(0u, 1u, 255u, 256u, 4098u));

TEST_F(VpcdStreamTest, FramesFollowingOneAnotherArriveApart) {
    Connect();
    ASSERT_TRUE(driver_.Send({0x00, 0x01, 0x04, 0x00, 0x02, 0x0A, 0x0B}));
    uint8_t read[8];
    size_t length = 0;
    ASSERT_TRUE(stream_->ReadFrame(read, sizeof read, &length));
    EXPECT_EQ(std::vector<uint8_t>(read, read + length), std::vector<uint8_t>{0x04});
    ASSERT_TRUE(stream_->ReadFrame(read, sizeof read, &length));
    EXPECT_EQ(std::vector<uint8_t>(read, read + length), (std::vector<uint8_t>{0x0A, 0x0B}));
}

TEST_F(VpcdStreamTest, AFrameLargerThanTheRoomIsRefused) {
    Connect();
    ASSERT_TRUE(driver_.SendFrame(Payload(10)));
    uint8_t read[4];
    size_t length = 0;
    EXPECT_FALSE(stream_->ReadFrame(read, sizeof read, &length));
}

TEST_F(VpcdStreamTest, APayloadBeyondTheLargestIsNotWritten) {
    Connect();
    const std::vector<uint8_t> payload = Payload(4099);
    EXPECT_FALSE(stream_->WriteFrame(payload.data(), payload.size()));
}

TEST_F(VpcdStreamTest, TheDriverHangingUpEndsTheRead) {
    struct Case {
        const char *name;
        std::vector<uint8_t> sent_before;
    };
    const Case cases[] = {
        {"between frames", {}},
        {"inside the length", {0x00}},
        {"inside the payload", {0x00, 0x05, 0x01, 0x02}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver;
        auto stream = vornapf::MakeVpcdStream();
        auto accepted = std::async(std::launch::async, [&] { return driver.Accept(); });
        ASSERT_TRUE(stream->Connect("127.0.0.1", driver.port(), kConnectTimeoutMs));
        ASSERT_TRUE(accepted.get());
        ASSERT_TRUE(driver.Send(c.sent_before));
        driver.Hangup();
        uint8_t read[16];
        size_t length = 0;
        EXPECT_FALSE(stream->ReadFrame(read, sizeof read, &length));
    }
}

TEST_F(VpcdStreamTest, InterruptEndsAReadUnderWay) {
    Connect();
    auto reading = std::async(std::launch::async, [this] {
        uint8_t read[16];
        size_t length = 0;
        return stream_->ReadFrame(read, sizeof read, &length);
    });
    // The read is waiting for a frame that never comes.
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    stream_->Interrupt();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(reading.get());
}

TEST_F(VpcdStreamTest, ConnectFailsWhenNobodyListens) {
    uint16_t port = 0;
    {
        Driver gone;  // a port that was free a moment ago, and is closed again
        port = gone.port();
    }
    EXPECT_FALSE(stream_->Connect("127.0.0.1", port, kConnectTimeoutMs));
}

}  // namespace
