// Deliveries from several threads while the callback is switched: callbacks
// of one driver never overlap, see only complete events, and an old callback
// is never called once the SysCfg that replaced it has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "local/driver_fixture.h"

namespace {

using namespace std::chrono_literals;
using vorn::testing::LocalDriverTest;

struct Watch {
    std::atomic<int> inside{0};      // callbacks of the driver running now
    std::atomic<int> overlaps{0};
    std::atomic<int> torn{0};        // events whose bytes were not all the same
    std::atomic<int> stale{0};       // calls of a callback after it was replaced
    std::atomic<bool> retired[2] = {true, true};
    std::atomic<long> calls[2] = {0, 0};
};
Watch g_watch;

// Every event is filled with one value; a callback checks that it got all of
// it, that it runs alone, and that it has not been replaced.
template <int Which>
int32_t Checking(DrvRecord *, const uint8_t *data, uint32_t length, void *) {
    if (g_watch.inside.fetch_add(1) != 0) g_watch.overlaps.fetch_add(1);
    if (g_watch.retired[Which].load()) g_watch.stale.fetch_add(1);
    for (uint32_t i = 1; i < length; ++i) {
        if (data[i] != data[0]) {
            g_watch.torn.fetch_add(1);
            break;
        }
    }
    g_watch.calls[Which].fetch_add(1);
    g_watch.inside.fetch_sub(1);
    return 0;
}

class DeliveryConcurrencyTest : public LocalDriverTest {
protected:
    void SetUp() override {
        LocalDriverTest::SetUp();
        g_watch.inside = 0;
        g_watch.overlaps = 0;
        g_watch.torn = 0;
        g_watch.stale = 0;
        for (int i = 0; i < 2; ++i) {
            g_watch.retired[i] = true;
            g_watch.calls[i] = 0;
        }
    }
};

TEST_F(DeliveryConcurrencyTest, SwitchingCallbacksNeverMeetsADeliveryHalfWay) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    const uint8_t remove[] = {1};
    uint32_t room = 0;
    ASSERT_EQ(vorn::LocalSysCfg(&driver->Base, 1, remove, &room, nullptr), 0);

    constexpr int kSenders = 4;
    constexpr int kEvents = 10000;
    // The senders go on past kEvents until a callback has run (at most this
    // long): under load every event could otherwise pass while no callback
    // is installed, and the switches would meet no delivery at all.
    constexpr auto kLongestWaitForACallback = 10s;
    const auto callback_ran = [] { return g_watch.calls[0].load() + g_watch.calls[1].load() != 0; };
    std::atomic<bool> done{false};
    std::atomic<bool> switching{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&, t] {
            // Without a callback a delivery is quick: on a loaded machine
            // every event could pass before the first install otherwise.
            while (!switching.load()) std::this_thread::yield();
            std::vector<uint8_t> event(3000);
            const auto give_up = std::chrono::steady_clock::now() + kLongestWaitForACallback;
            for (int i = 0; i < kEvents || (!callback_ran() && std::chrono::steady_clock::now() < give_up);
                 ++i) {
                const auto value = static_cast<uint8_t>(t * 61 + i);
                const auto length = static_cast<uint32_t>(1 + (i * 37 + t * 11) % 3000);
                std::fill(event.begin(), event.begin() + length, value);
                if (vorn_SysCB(&driver->Base, length, event.data()) != 0) failures.fetch_add(1);
            }
        });
    }
    const VornCallBack callbacks[2] = {Checking<0>, Checking<1>};
    int switches = 0;
    std::thread switcher([&] {
        while (!done.load()) {
            for (int which : {0, 1, -1}) {
                // Cleared before the install and set again only once the
                // next SysCfg has returned: in between, the callback may run.
                int32_t status = 0;
                if (which >= 0) {
                    g_watch.retired[which] = false;
                    status = Install(driver, callbacks[which], nullptr);
                } else {
                    status = vorn::LocalSysCfg(&driver->Base, 1, remove, &room, nullptr);
                }
                if (status != 0) failures.fetch_add(1);
                for (int other : {0, 1}) {
                    if (other != which) g_watch.retired[other] = true;
                }
                ++switches;
                switching = true;
            }
        }
    });
    for (std::thread &sender : senders) sender.join();
    done = true;
    switcher.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_watch.overlaps.load(), 0);
    EXPECT_EQ(g_watch.torn.load(), 0);
    EXPECT_EQ(g_watch.stale.load(), 0);
    EXPECT_GT(switches, 3);
    EXPECT_GT(g_watch.calls[0].load() + g_watch.calls[1].load(), 0);
}

// Each callback hands its driver over to the other one from inside itself.
int32_t HandOver(DrvRecord *driver, VornCallBack next, std::atomic<int> *errors) {
    uint8_t form[vorn::kInstallFormSize];
    vorn::BuildInstallForm(form, next, errors);
    uint32_t room = 0;
    if (vorn_SysCfg(driver, sizeof form, form, &room, nullptr) != 0) errors->fetch_add(1);
    return 0;
}
int32_t Ping(DrvRecord *, const uint8_t *, uint32_t, void *);
int32_t Pong(DrvRecord *driver, const uint8_t *, uint32_t, void *errors) {
    return HandOver(driver, Ping, static_cast<std::atomic<int> *>(errors));
}
int32_t Ping(DrvRecord *driver, const uint8_t *, uint32_t, void *errors) {
    return HandOver(driver, Pong, static_cast<std::atomic<int> *>(errors));
}

TEST_F(DeliveryConcurrencyTest, CallbacksReconfiguringTheirOwnDriverDoNotDeadlock) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    std::atomic<int> errors{0};
    ASSERT_EQ(Install(driver, Ping, &errors), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            const uint8_t event[16] = {};
            for (int i = 0; i < 5000; ++i) {
                if (vorn_SysCB(&driver->Base, sizeof event, event) != 0) failures.fetch_add(1);
            }
        });
    }
    for (std::thread &sender : senders) sender.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(errors.load(), 0) << "a nested SysCfg waited for its own delivery or failed";
}

// A callback that holds its delivery until the main thread has started the
// operation that must wait for it.
struct Held {
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
    void Reset() {
        entered = false;
        go = false;
        returned = false;
    }
};
Held g_held;

int32_t Holding(DrvRecord *, const uint8_t *, uint32_t, void *) {
    g_held.entered = true;
    while (!g_held.go) std::this_thread::yield();
    // Give an operation that does not wait the time to overtake us.
    std::this_thread::sleep_for(50ms);
    g_held.returned = true;
    return 0;
}

TEST_F(DeliveryConcurrencyTest, SysCfgFromAnotherThreadWaitsForTheRunningCallback) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    g_held.Reset();
    ASSERT_EQ(Install(driver, Holding, nullptr), 0);
    std::thread sender([&] { EXPECT_EQ(Deliver(driver, {1, 2}), 0); });
    while (!g_held.entered) std::this_thread::yield();
    g_held.go = true;
    const uint8_t remove[] = {1};
    uint32_t room = 0;
    EXPECT_EQ(vorn::LocalSysCfg(&driver->Base, 1, remove, &room, nullptr), 0);
    EXPECT_TRUE(g_held.returned) << "SysCfg returned while the old callback was running";
    sender.join();
}

TEST_F(DeliveryConcurrencyTest, DestroyWaitsForADeliveryOnAnotherThread) {
    const uint32_t objects = kzh_LiveObjects();
    DrvRecord *created = nullptr;
    ASSERT_EQ(vorn::local::LocalDrvNew(&class_, &created, 0, 0, "D", 0), 0);
    LocalDrvRecord *driver = vorn::local::AsLocal(created);
    g_held.Reset();
    ASSERT_EQ(Install(driver, Holding, nullptr), 0);
    std::thread sender([&] {
        const uint8_t event[4] = {1, 2, 3, 4};
        EXPECT_EQ(vorn_SysCB(created, sizeof event, event), 0);
    });
    while (!g_held.entered) std::this_thread::yield();
    g_held.go = true;
    EXPECT_EQ(vorn::Release(created), 0);
    EXPECT_TRUE(g_held.returned) << "the driver was destroyed under its delivery";
    sender.join();
    EXPECT_EQ(kzh_LiveObjects(), objects);
}

}  // namespace
