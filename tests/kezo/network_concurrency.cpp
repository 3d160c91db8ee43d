// Many requests in flight on one proxy from many threads: each gets its own
// reply.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/kezo_fixture.h"
#include "test_network.h"

namespace {

using kezo_test::Release;
using kezo_test::RemoteDriver;
using kezo_test::TwoStations;
using vorn::testing::KezoTest;

// Eight threads share one proxy and number their requests. Mirror builds its answer from the
// request alone, so each caller can work out the reply it must get without sharing anything but
// the mismatch count.
class NetworkConcurrencyTest : public KezoTest {};

// Runs body(t) on threads t = 0 .. count-1 at once and waits for all.
template <typename Body>
void OnThreads(uint32_t count, Body body) {
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (auto &thread : threads) thread.join();
}

// The reply is the request's two words with the second one negated, so a
// reply that reached the wrong caller shows.
int32_t Mirror(uint8_t *msg, uint32_t len, uint32_t *room) {
    if (len != 8) return KZ_ERR_PARAM;
    uint32_t words[2];
    // Copied instead of cast, as msg is a byte pointer with no promise of alignment for 32-bit
    // words.
    std::memcpy(words, msg, 8);
    words[1] = ~words[1];
    std::memcpy(msg, words, 8);
    *room = 8;
    return static_cast<int32_t>(words[0] % 3);  // statuses travel back per call too
}

TEST_F(NetworkConcurrencyTest, EveryTransactOnASharedProxyGetsItsOwnReply) {
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kCalls = 2000;
    TwoStations stations(7);
    RemoteDriver remote(stations.remote(), "Y", Mirror);
    DrvRecord *proxy = nullptr;
    ASSERT_EQ(drv_Find(":Network:Station07:TEST:Y", 0, &proxy, 0), 0);

    std::atomic<uint32_t> mismatches{0};
    OnThreads(kThreads, [&](uint32_t t) {
        uint8_t buffer[KZ_NET_EXCHANGE_SIZE];
        for (uint32_t i = 0; i < kCalls; ++i) {
            const uint32_t words[2] = {t * kCalls + i, (t << 16) | i};
            std::memcpy(buffer, words, 8);
            uint32_t reply_length = 8;
            const int32_t status = net_Transact(proxy, buffer, 8, &reply_length, 0);
            uint32_t reply[2];
            std::memcpy(reply, buffer, 8);
            if (status != static_cast<int32_t>(words[0] % 3) || reply_length != 8 ||
                reply[0] != words[0] || reply[1] != ~words[1])
                mismatches.fetch_add(1);
        }
    });
    EXPECT_EQ(mismatches.load(), 0u);
    Release(proxy);
}

TEST_F(NetworkConcurrencyTest, MessagesFromManyThreadsAreMatchedToo) {
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kCalls = 500;
    TwoStations stations(8);
    RemoteDriver remote(stations.remote(), "Y", Mirror);
    DrvRecord *proxy = nullptr;
    ASSERT_EQ(drv_Find(":Network:Station08:TEST:Y", 0, &proxy, 0), 0);
    std::atomic<uint32_t> mismatches{0};
    OnThreads(kThreads, [&](uint32_t t) {
        for (uint32_t i = 0; i < kCalls; ++i) {
            const uint32_t words[2] = {t * kCalls + i, i ^ 0x5555u};
            void *message = nullptr;
            if (net_MsgOpen(&message, proxy, 8) != 0) {
                mismatches.fetch_add(1);
                continue;
            }
            net_MsgPut(message, 0, 8, words);
            const int32_t status = net_MsgSend(message, 0);
            uint32_t reply[2] = {};
            uint32_t length = 8;
            net_MsgGet(message, 0, &length, reply);
            Release(message);
            if (status != static_cast<int32_t>(words[0] % 3) || length != 8 ||
                reply[0] != words[0] || reply[1] != ~words[1])
                mismatches.fetch_add(1);
        }
    });
    EXPECT_EQ(mismatches.load(), 0u);
    Release(proxy);
}

// Large requests: their bytes follow from the first word, so that a request
// whose bytes were cut, reordered or mixed with another's fails its check.
// The reply is the first word negated.
uint8_t PatternByte(uint32_t seed, uint32_t at) { return static_cast<uint8_t>((seed * 31u + at) % 251u); }

int32_t CheckPattern(uint8_t *msg, uint32_t len, uint32_t *room) {
    uint32_t seed = 0;
    if (len < 4) return KZ_ERR_PARAM;
    std::memcpy(&seed, msg, 4);
    for (uint32_t at = 4; at < len; ++at)
        if (msg[at] != PatternByte(seed, at)) return KZ_ERR_PARAM;
    const uint32_t answer = ~seed;
    std::memcpy(msg, &answer, 4);
    *room = 4;
    return 0;
}

// Large frames from many threads at a time: over a connection one sender
// writes while the others queue theirs behind it, and no frame's bytes may
// mix with another's.
TEST_F(NetworkConcurrencyTest, LargeMessagesFromManyThreadsArriveWhole) {
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kCalls = 12;
    constexpr uint32_t kSize = 384 * 1024;  // 8 of them stay below the send queue limit
    TwoStations stations(9);
    RemoteDriver remote(stations.remote(), "Y", CheckPattern);
    DrvRecord *proxy = nullptr;
    ASSERT_EQ(drv_Find(":Network:Station09:TEST:Y", 0, &proxy, 0), 0);
    std::atomic<uint32_t> failures{0};
    OnThreads(kThreads, [&](uint32_t t) {
        std::vector<uint8_t> bytes(kSize);
        for (uint32_t i = 0; i < kCalls; ++i) {
            const uint32_t seed = (t << 16) | i;
            std::memcpy(bytes.data(), &seed, 4);
            for (uint32_t at = 4; at < kSize; ++at) bytes[at] = PatternByte(seed, at);
            void *message = nullptr;
            if (net_MsgOpen(&message, proxy, kSize) != 0) {
                failures.fetch_add(1);
                continue;
            }
            net_MsgPut(message, 0, kSize, bytes.data());
            const int32_t status = net_MsgSend(message, 0);
            uint32_t answer = 0;
            uint32_t length = 4;
            net_MsgGet(message, 0, &length, &answer);
            Release(message);
            if (status != 0 || length != 4 || answer != ~seed) failures.fetch_add(1);
        }
    });
    EXPECT_EQ(failures.load(), 0u);
    Release(proxy);
}

}  // namespace
