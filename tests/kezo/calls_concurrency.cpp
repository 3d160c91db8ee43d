// Many threads calling at once: each on a link of its own, many on one link,
// and a thread's next calls right after its last one timed out. Every call must get its own answer: a reply
// that reached the wrong caller, or a late reply taken for a later call,
// shows in the words that come back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/kezo_fixture.h"
#include "test_network.h"

namespace {

using kezo_test::Release;
using kezo_test::RemoteDriver;
using vorn::testing::KezoTest;

class CallsConcurrencyTest : public KezoTest {
protected:
    void TearDown() override {
        kzh_HoldPostedRequests(0);
        kzh_SetNetTimeout(2000);
        KezoTest::TearDown();
    }
};

// A request is two words: the caller's sequence number and a tag. The reply
// is the sequence number and the tag negated and mixed with the answering
// station's mark, with a status that depends on the number.
struct Words {
    uint32_t sequence;
    uint32_t tag;
};

uint32_t ExpectedTag(uint32_t tag, uint32_t mark) { return ~tag ^ mark; }
int32_t ExpectedStatus(uint32_t sequence) { return static_cast<int32_t>(sequence % 3); }

int32_t Answer(uint8_t *msg, uint32_t len, uint32_t *room, uint32_t mark) {
    if (len != sizeof(Words)) return KZ_ERR_PARAM;
    Words words;
    std::memcpy(&words, msg, sizeof words);
    words.tag = ExpectedTag(words.tag, mark);
    std::memcpy(msg, &words, sizeof words);
    *room = sizeof words;
    return ExpectedStatus(words.sequence);
}

// One net_Transact of the two words; true when its own answer came back.
bool CallMatches(DrvRecord *proxy, Words request, uint32_t mark, int32_t *status_out = nullptr) {
    uint8_t buffer[KZ_NET_EXCHANGE_SIZE];
    std::memcpy(buffer, &request, sizeof request);
    uint32_t reply_length = sizeof request;
    const int32_t status = net_Transact(proxy, buffer, sizeof request, &reply_length, 0);
    if (status_out != nullptr) *status_out = status;
    Words reply;
    std::memcpy(&reply, buffer, sizeof reply);
    return status == ExpectedStatus(request.sequence) && reply_length == sizeof reply &&
           reply.sequence == request.sequence && reply.tag == ExpectedTag(request.tag, mark);
}

// A station with the answering driver "TEST:Y" and the home station's proxy
// for it.
class Link {
public:
    Link(uint32_t node, kezo_test::Handler handler) : node_(node) {
        station_ = kzh_StationCreate(node);
        EXPECT_NE(station_, nullptr);
        if (station_ == nullptr) return;
        driver_ = std::make_unique<RemoteDriver>(station_, "Y", std::move(handler));
        char path[64];
        std::snprintf(path, sizeof path, ":Network:Station%02X:TEST:Y", node);
        EXPECT_EQ(drv_Find(path, 0, &proxy_, 0), 0);
    }
    // The driver's function outlives the station's workers, which may still
    // be running a handler that a caller stopped waiting for.
    ~Link() {
        if (proxy_ != nullptr) Release(proxy_);
        if (driver_ != nullptr) driver_->Close();
        if (station_ != nullptr) kzh_StationDestroy(station_);
        driver_.reset();
    }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    DrvRecord *proxy() const { return proxy_; }
    uint32_t node() const { return node_; }
    KzStation *station() const { return station_; }

private:
    uint32_t node_;
    KzStation *station_ = nullptr;
    std::unique_ptr<RemoteDriver> driver_;
    DrvRecord *proxy_ = nullptr;
};

// The proxy class on the home station, for the links' proxies.
class ProxyClass {
public:
    ProxyClass() : record_(kezo_test::NewClass(kezo_test::kNetTransport)) {
        EXPECT_EQ(cls_Register(record_, 0, 0), 0);
    }
    ~ProxyClass() {
        cls_Unregister(record_, 0);
        Release(record_);
    }
    ProxyClass(const ProxyClass &) = delete;
    ProxyClass &operator=(const ProxyClass &) = delete;

private:
    ClassRecord *record_;
};

kezo_test::Handler Marked(uint32_t mark) {
    return [mark](uint8_t *msg, uint32_t len, uint32_t *room) { return Answer(msg, len, room, mark); };
}

TEST_F(CallsConcurrencyTest, EachThreadOnALinkOfItsOwnGetsItsOwnReplies) {
    constexpr uint32_t kLinks = 8;
    constexpr uint32_t kCalls = 1500;
    ProxyClass proxy_class;
    std::vector<std::unique_ptr<Link>> links;
    for (uint32_t i = 0; i < kLinks; ++i) {
        links.push_back(std::make_unique<Link>(0x30 + i, Marked(0x30 + i)));
        ASSERT_NE(links.back()->proxy(), nullptr);
    }
    std::atomic<uint32_t> mismatches{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kLinks; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                if (!CallMatches(links[t]->proxy(), {i, (t << 16) | i}, links[t]->node()))
                    mismatches.fetch_add(1);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0u);
}

// More callers than the station has workers, and a handler that now and then
// takes a while: requests pile up behind it, so that workers asleep must be
// woken for them, and several requests are taken at once.
TEST_F(CallsConcurrencyTest, MoreCallersThanWorkersOnOneLinkAllGetTheirReplies) {
    constexpr uint32_t kThreads = 16;
    constexpr uint32_t kCalls = 400;
    ProxyClass proxy_class;
    Link link(0x38, [](uint8_t *msg, uint32_t len, uint32_t *room) {
        Words words;
        std::memcpy(&words, msg, sizeof words);
        if (words.sequence % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        return Answer(msg, len, room, 0x38);
    });
    ASSERT_NE(link.proxy(), nullptr);
    std::atomic<uint32_t> mismatches{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                if (!CallMatches(link.proxy(), {t * kCalls + i, (t << 16) | i}, 0x38))
                    mismatches.fetch_add(1);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0u);
}

// Twice as many callers as the station has workers, all calling without a
// pause: the workers watch the slots of some, whose calls come fast, and
// the others' calls come as frames. Those must be served all the same, not
// left to time out while the watched callers keep calling.
TEST_F(CallsConcurrencyTest, CallersThatNoWorkerWatchesAreServedBesideTheWatchedOnes) {
    constexpr uint32_t kThreads = 8;  // a station has 4 workers
    constexpr uint32_t kCallsEach = 2000;
    ProxyClass proxy_class;
    Link link(0x39, Marked(0x39));
    ASSERT_NE(link.proxy(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> failures{0};
    std::vector<std::atomic<uint32_t>> answered(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                if (CallMatches(link.proxy(), {i, (t << 16) | (i & 0xffff)}, 0x39))
                    answered[t].fetch_add(1, std::memory_order_relaxed);
                else
                    failures.fetch_add(1);
            }
        });
    }
    // Every caller keeps calling until all have had their share, or long
    // after they all should have.
    const auto all_served = [&] {
        for (const auto &count : answered)
            if (count.load(std::memory_order_relaxed) < kCallsEach) return false;
        return true;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!all_served() && failures.load() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0u);
    for (uint32_t t = 0; t < kThreads; ++t) EXPECT_GE(answered[t].load(), kCallsEach) << "caller " << t;
}

// Each thread's slow call times out, and its reply arrives while the same
// thread makes its next calls: the late reply must be dropped, never taken
// for one of them.
TEST_F(CallsConcurrencyTest, ALateReplyIsNeverTakenForTheThreadsNextCall) {
    constexpr uint32_t kThreads = 3;  // the station's fourth worker serves the quick calls
    constexpr uint32_t kRounds = 3;
    constexpr uint32_t kQuickCalls = 200;
    constexpr uint32_t kSlowTag = 0xA5A5A5A5u;
    ProxyClass proxy_class;
    Link link(0x39, [](uint8_t *msg, uint32_t len, uint32_t *room) {
        Words words;
        std::memcpy(&words, msg, sizeof words);
        if (words.tag == kSlowTag) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Answer(msg, len, room, 0x39);
    });
    ASSERT_NE(link.proxy(), nullptr);
    kzh_SetNetTimeout(100);
    std::atomic<uint32_t> slow_not_timed_out{0}, mismatches{0}, answered{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t round = 0; round < kRounds; ++round) {
                int32_t status = 0;
                CallMatches(link.proxy(), {t, kSlowTag}, 0x39, &status);
                if (status != KZ_ERR_TIMEOUT) slow_not_timed_out.fetch_add(1);
                for (uint32_t i = 0; i < kQuickCalls; ++i) {
                    // A quick call may time out on a loaded machine; it may
                    // never come back with another call's reply.
                    const Words request{(t << 20) | (round << 16) | i, i};
                    if (CallMatches(link.proxy(), request, 0x39, &status))
                        answered.fetch_add(1);
                    else if (status != KZ_ERR_TIMEOUT)
                        mismatches.fetch_add(1);
                }
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(slow_not_timed_out.load(), 0u);
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_GT(answered.load(), 0u);
}

// A handler that waits for the next request of another caller of its
// station: that request must reach a free worker, whether the waiting one
// came through its caller's slot (a caller that has just called, which a
// worker watches) or through the work queue (a caller's first call).
TEST_F(CallsConcurrencyTest, AHandlerWaitingForAnotherCallerDoesNotHoldThatCallerUp) {
    constexpr uint32_t kQuickTag = 1, kWaitTag = 2, kReleaseTag = 3;
    constexpr auto kLongestWait = std::chrono::seconds(5);
    kzh_SetNetTimeout(10000);  // the waiting call must not give up before its handler
    ProxyClass proxy_class;
    for (const uint32_t calls_before : {0u, 50u}) {
        SCOPED_TRACE(calls_before);
        std::atomic<bool> waiting{false}, released{false};
        Link link(0x3A, [&](uint8_t *msg, uint32_t len, uint32_t *room) -> int32_t {
            Words words;
            std::memcpy(&words, msg, sizeof words);
            if (words.tag == kWaitTag) {
                waiting.store(true);
                const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
                while (!released.load() && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (!released.load()) return KZ_ERR_TIMEOUT;
            }
            if (words.tag == kReleaseTag) released.store(true);
            return Answer(msg, len, room, 0x3A);
        });
        ASSERT_NE(link.proxy(), nullptr);
        bool waited_for_release = false;
        std::thread waiter([&] {
            for (uint32_t i = 0; i < calls_before; ++i) CallMatches(link.proxy(), {3 * i, kQuickTag}, 0x3A);
            waited_for_release = CallMatches(link.proxy(), {0, kWaitTag}, 0x3A);
        });
        const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
        while (!waiting.load() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(waiting.load());
        EXPECT_TRUE(CallMatches(link.proxy(), {3, kReleaseTag}, 0x3A));
        waiter.join();
        EXPECT_TRUE(waited_for_release);
    }
}

// A request that a thread put into its slot for a watching worker, which did
// not take it before the call timed out, must answer no later call: not
// when the thread has ended and another thread's call uses the slot it gave
// back, while that call waits for its own (slow) answer.
TEST_F(CallsConcurrencyTest, ARequestLeftInTheSlotOfAnEndedThreadAnswersNoLaterCall) {
    KzTransportInfo transport{};
    kzh_TransportInUse(&transport);
    if (std::strncmp(transport.Name, "inprocess", 9) != 0)
        GTEST_SKIP() << "requests go into a caller's slot only within the process";
    constexpr uint32_t kMark = 0x3D;
    constexpr uint32_t kSlowTag = 0x5105;
    ProxyClass proxy_class;
    Link link(kMark, [](uint8_t *msg, uint32_t len, uint32_t *room) {
        Words words;
        std::memcpy(&words, msg, sizeof words);
        if (words.tag == kSlowTag) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Answer(msg, len, room, kMark);
    });
    ASSERT_NE(link.proxy(), nullptr);
    if (kzh_PollingProcessors() < 2) GTEST_SKIP() << "with one processor no worker watches a slot";
    // The worker that answers a thread's call watches its slot while it
    // polls, so the thread's next call goes into the slot, and stays there.
    // Calls in a row keep both sides polling; a worker that a slow machine
    // (a sanitizer's) lets stop polling all the same takes the held call by
    // frame: a new thread tries again.
    bool left_behind = false;
    for (int attempt = 0; attempt < 20 && !left_behind; ++attempt) {
        int32_t left_status = 0;
        std::thread([&] {
            for (uint32_t i = 0; i < 50; ++i) EXPECT_TRUE(CallMatches(link.proxy(), {i, 1}, kMark));
            kzh_HoldPostedRequests(1);
            kzh_SetNetTimeout(50);
            CallMatches(link.proxy(), {2, 2}, kMark, &left_status);
            kzh_SetNetTimeout(5000);
        }).join();
        left_behind = left_status == KZ_ERR_TIMEOUT;
        if (!left_behind) kzh_HoldPostedRequests(0);
    }
    ASSERT_TRUE(left_behind) << "no request stayed in a watched slot";
    bool later_matched = false;
    std::thread later([&] { later_matched = CallMatches(link.proxy(), {3, kSlowTag}, kMark); });
    // The later call is on its way, and waits for its slow answer, when the
    // watcher takes the request it was holding.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kzh_HoldPostedRequests(0);
    later.join();
    EXPECT_TRUE(later_matched) << "the later call got the answer to the request left behind";
}

// Drivers opened and closed on a station while its workers look up the
// driver of every request they serve: each call on the link in use gets its
// own answer, and a call to the driver that comes and goes gets its own
// answer or "not found", never anything else.
TEST_F(CallsConcurrencyTest, DriversOpenedAndClosedBesideALinkInUseLeaveItsCallsAlone) {
    constexpr uint32_t kCallers = 6;  // more than the station has workers
    constexpr uint32_t kCalls = 2000;
    constexpr uint32_t kMark = 0x3B, kComingMark = 0x3C;
    constexpr uint32_t kMostReopens = 5000;
    ProxyClass proxy_class;
    // Every instance of the driver that comes and goes, closed or not: a
    // worker may still run a handler of a closed one, which outlives the
    // station's workers as in Link.
    std::vector<std::unique_ptr<kezo_test::RemoteDriver>> comings;
    Link link(kMark, Marked(kMark));
    ASSERT_NE(link.proxy(), nullptr);
    comings.push_back(std::make_unique<kezo_test::RemoteDriver>(link.station(), "Z", Marked(kComingMark)));
    DrvRecord *coming_proxy = nullptr;
    ASSERT_EQ(drv_Find(":Network:Station3B:TEST:Z", 0, &coming_proxy, 0), 0);
    std::atomic<bool> calling{true};
    std::thread opener([&] {
        for (uint32_t reopens = 0; calling.load() && reopens < kMostReopens; ++reopens) {
            comings.back()->Close();
            comings.push_back(std::make_unique<kezo_test::RemoteDriver>(link.station(), "Z", Marked(kComingMark)));
        }
    });
    std::atomic<uint32_t> mismatches{0}, coming_answers{0}, coming_refusals{0};
    std::vector<std::thread> callers;
    for (uint32_t t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                const Words request{t * kCalls + i, (t << 16) | i};
                if (!CallMatches(link.proxy(), request, kMark)) mismatches.fetch_add(1);
                if (i % 4 != 0) continue;
                int32_t status = 0;
                if (CallMatches(coming_proxy, request, kComingMark, &status))
                    coming_answers.fetch_add(1);
                else if (status == KZ_ERR_NOTFOUND)
                    coming_refusals.fetch_add(1);
                else
                    mismatches.fetch_add(1);
            }
        });
    }
    for (auto &caller : callers) caller.join();
    calling.store(false);
    opener.join();
    Release(coming_proxy);
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_EQ(coming_answers.load() + coming_refusals.load(), kCallers * kCalls / 4);
}

}  // namespace
