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
    // Node 7 here has to match Station07 in the path below.
    TwoStations stations(7);
    RemoteDriver remote(stations.remote(), "Y", Mirror);
    DrvRecord *proxy = nullptr;
    ASSERT_EQ(drv_Find(":Network:Station07:TEST:Y", 0, &proxy, 0), 0);

    std::atomic<uint32_t> mismatches{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint8_t buffer[KZ_NET_EXCHANGE_SIZE];
            for (uint32_t i = 0; i < kCalls; ++i) {
                // The first word is unique in the whole run. Thread 3 in call 5 sends 3 * 2000 + 5
                // = 6005 and 0x30005, and expects status 6005 % 3 = 2.
                const uint32_t words[2] = {t * kCalls + i, (t << 16) | i};
                std::memcpy(buffer, words, 8);
                // Goes in as the bytes wanted and comes out as the bytes received, so it is set
                // anew for each call.
                uint32_t reply_length = 8;
                const int32_t status = net_Transact(proxy, buffer, 8, &reply_length, 0);
                uint32_t reply[2];
                std::memcpy(reply, buffer, 8);
                if (status != static_cast<int32_t>(words[0] % 3) || reply_length != 8 ||
                    reply[0] != words[0] || reply[1] != ~words[1])
                    mismatches.fetch_add(1);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0u);
    // Only after the joins, as every thread uses this one reference until it ends.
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
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                // Only the first word tells threads apart here; the second repeats across threads.
                // Thread 2 in call 1 sends 1001 and 0x5554.
                const uint32_t words[2] = {t * kCalls + i, i ^ 0x5555u};
                void *message = nullptr;
                if (net_MsgOpen(&message, proxy, 8) != 0) {
                    mismatches.fetch_add(1);
                    continue;
                }
                net_MsgPut(message, 0, 8, words);
                const int32_t status = net_MsgSend(message, 0);
                // Zeroed so that a get that delivers nothing shows as a mismatch: the expected
                // second word is never 0 for these values of i.
                uint32_t reply[2] = {};
                uint32_t length = 8;
                net_MsgGet(message, 0, &length, reply);
                // Each request has a message object of its own, released before the next round
                // whatever the outcome.
                Release(message);
                if (status != static_cast<int32_t>(words[0] % 3) || length != 8 ||
                    reply[0] != words[0] || reply[1] != ~words[1])
                    mismatches.fetch_add(1);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0u);
    Release(proxy);
}

}  // namespace
