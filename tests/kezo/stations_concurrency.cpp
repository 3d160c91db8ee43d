// Destroying a station while requests to it are in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/kezo_fixture.h"
#include "test_network.h"

namespace {

using kezo_test::Release;
using kezo_test::RemoteDriver;
using vorn::testing::KezoTest;

class StationConcurrencyTest : public KezoTest {};

TEST_F(StationConcurrencyTest, RequestsQueuedAtADestroyedStationAreAnsweredUnreachable) {
    kzh_SetNetTimeout(30000);  // only the destroy may end the waits
    auto remote = kzh_StationCreate(0x21);
    ASSERT_NE(remote, nullptr);
    ClassRecord *proxies = kezo_test::NewClass(kezo_test::kNetTransport);
    ASSERT_EQ(cls_Register(proxies, 0, 0), 0);
    std::atomic<int> in_handler{0};
    std::atomic<bool> release{false};
    auto driver = std::make_unique<RemoteDriver>(remote, "Y", [&](uint8_t *, uint32_t, uint32_t *room) {
        in_handler.fetch_add(1);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *room = 0;
        return 0;
    });
    DrvRecord *proxy = nullptr;
    ASSERT_EQ(drv_Find(":Network:Station21:TEST:Y", 0, &proxy, 0), 0);

    // More requests than the station has workers: the last ones wait queued.
    constexpr int kRequests = 6;
    std::vector<int32_t> statuses(kRequests, -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < kRequests; ++i) {
        senders.emplace_back([&, i] {
            uint8_t buffer[KZ_NET_EXCHANGE_SIZE] = {};
            uint32_t length = 0;
            statuses[i] = net_Transact(proxy, buffer, 1, &length, 0);
        });
    }
    while (in_handler.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The rest are queued by now on an idle machine; on a loaded one a sender
    // may reach the station only after its driver closed or it is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    driver->Close();
    std::thread destroyer([&] { kzh_StationDestroy(remote); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.store(true);
    destroyer.join();
    for (auto &sender : senders) sender.join();
    int answered = 0, refused = 0;
    for (const int32_t status : statuses) {
        answered += status == 0;
        refused += status == KZ_ERR_UNREACHABLE || status == KZ_ERR_NOTFOUND ||
                   status == KZ_ERR_NOSTATION;
    }
    EXPECT_EQ(answered, 4) << "the requests being handled complete";
    EXPECT_EQ(refused, kRequests - 4) << "the others end, refused, instead of waiting";
    driver.reset();
    Release(proxy);
    EXPECT_EQ(cls_Unregister(proxies, 0), 0);
    Release(proxies);
}

// Threads that call a station without pause while it is destroyed, again
// and again on the same node: every call ends, answered or refused, and none
// waits for its time-out.
TEST_F(StationConcurrencyTest, CallersOfAStationDestroyedUnderLoadAllEndPromptly) {
    constexpr int kCycles = 4;
    constexpr int kThreads = 8;
    kzh_SetNetTimeout(20000);  // a call left waiting would show as a hang
    ClassRecord *proxies = kezo_test::NewClass(kezo_test::kNetTransport);
    ASSERT_EQ(cls_Register(proxies, 0, 0), 0);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        KzStation *remote = kzh_StationCreate(0x22);
        ASSERT_NE(remote, nullptr);
        auto driver = std::make_unique<RemoteDriver>(remote, "Y", [](uint8_t *, uint32_t, uint32_t *room) {
            *room = 0;
            return 0;
        });
        DrvRecord *proxy = nullptr;
        ASSERT_EQ(drv_Find(":Network:Station22:TEST:Y", 0, &proxy, 0), 0);
        std::atomic<int> answered{0}, refused{0}, other{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([&] {
                uint8_t buffer[KZ_NET_EXCHANGE_SIZE] = {};
                for (;;) {
                    uint32_t length = 0;
                    const int32_t status = net_Transact(proxy, buffer, 1, &length, 0);
                    if (status == 0) {
                        answered.fetch_add(1);
                        continue;
                    }
                    const bool gone = status == KZ_ERR_UNREACHABLE || status == KZ_ERR_NOTFOUND ||
                                      status == KZ_ERR_NOSTATION;
                    (gone ? refused : other).fetch_add(1);
                    return;
                }
            });
        }
        while (answered.load() < 100 * kThreads) std::this_thread::yield();
        driver->Close();
        kzh_StationDestroy(remote);
        for (auto &caller : callers) caller.join();
        EXPECT_GT(answered.load(), 0) << "cycle " << cycle;
        EXPECT_EQ(refused.load(), kThreads) << "cycle " << cycle;
        EXPECT_EQ(other.load(), 0) << "cycle " << cycle << ": a call timed out or failed otherwise";
        driver.reset();
        Release(proxy);
    }
    EXPECT_EQ(cls_Unregister(proxies, 0), 0);
    Release(proxies);
    kzh_SetNetTimeout(2000);
}

}  // namespace
