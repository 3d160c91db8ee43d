// The network between stations: network paths in drv_Find, messages and
// exchanges carried to a remote driver's RequestHandler and back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/kezo_fixture.h"
#include "test_network.h"

namespace {

using kezo_test::Handler;
using kezo_test::Release;
using kezo_test::RemoteDriver;
using kezo_test::TwoStations;
using vorn::testing::KezoTest;

// The hexadecimal digits in kPath name this same node, so the two constants must change together.
// The failure cases and the nested-call test spell Station2A out in paths of their own and would
// have to follow.
constexpr uint32_t kRemoteNode = 0x2A;
constexpr char kPath[] = ":Network:Station2A:TEST:Y";

// Gives a test two stations before its body runs. A test then puts a driver on the remote one with
// Serve, gets a counted reference to a proxy for it from FindProxy, and hands that reference back
// with Release before TearDown removes the driver and the stations.
class NetworkTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        stations_ = std::make_unique<TwoStations>(kRemoteNode);
    }
    // The driver was built on stations_->remote(), so it goes before the stations do. The time-out
    // is put back because tests shorten it, and an ASSERT that leaves a test early would otherwise
    // carry the short value into the next test. The base class is torn down last, mirroring SetUp.
    void TearDown() override {
        remote_.reset();
        stations_.reset();
        kzh_SetNetTimeout(2000);
        KezoTest::TearDown();
    }
    // The handler runs on another thread than the test, so whatever it captures by reference must
    // outlive the requests that use it. A second call would build the new driver before the old
    // one is destroyed, as the assignment happens after make_unique.
    void Serve(Handler handler, const char *name = "Y") {
        remote_ = std::make_unique<RemoteDriver>(stations_->remote(), name, std::move(handler));
    }
    // Uses EXPECT because the ASSERT macros return without a value and so can't stand in a
    // function that returns a pointer. A failed find therefore still returns, and callers check
    // the result for null before using it.
    DrvRecord *FindProxy() {
        DrvRecord *proxy = nullptr;
        EXPECT_EQ(drv_Find(kPath, 0, &proxy, 0), 0);
        return proxy;
    }

    // Members are destroyed in reverse order of declaration, so remote_ must stay below stations_
    // to be destroyed first even where TearDown did not reset them.
    std::unique_ptr<TwoStations> stations_;
    std::unique_ptr<RemoteDriver> remote_;
};

TEST_F(NetworkTest, TheTransportInUseIsTheOneTheRunNamed) {
    KzTransportInfo in_use{};
    kzh_TransportInUse(&in_use);
    ASSERT_NE(in_use.Name, nullptr);
    // An unset variable and an empty one count the same: both mean the transport at index 0 is
    // expected.
    const char *named = std::getenv("KEZO_TRANSPORT");
    KzTransportInfo first{};
    ASSERT_EQ(kzh_TransportInfo(0, &first), 0);
    EXPECT_STREQ(in_use.Name, named != nullptr && *named != '\0' ? named : first.Name);
}

TEST_F(NetworkTest, FindOfARemoteDriverBuildsAProxyWithTheCreationReference) {
    Serve([](uint8_t *, uint32_t, uint32_t *) { return 0; });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->Address, kRemoteNode) << "DrvNew gets the station as the address";
    EXPECT_STREQ(proxy->FullName, "TEST:Y") << "DrvNew gets the name without the class";
    // The single reference is the caller's, which is why one Release at the end is enough.
    EXPECT_EQ(proxy->Header.RefCount, 1);
    EXPECT_EQ(proxy->Class, stations_->proxy_class());
    Release(proxy);
}

TEST_F(NetworkTest, FailedFindsHaveDistinctStatusesAndLeaveNothingBehind) {
    Serve([](uint8_t *, uint32_t, uint32_t *) { return 0; });
    // This station exists but is cut off, unlike Station44 in the table, which was never created.
    // The two must be told apart by their statuses.
    KzStation *offline = kzh_StationCreate(0x33);
    ASSERT_NE(offline, nullptr);
    kzh_StationSetReachable(offline, 0);
    struct Case {
        const char *path;
        int32_t status;
    };
    // A transport that can't cut a station off can't produce the unreachable case, so the loop
    // passes over that one row and still runs the others.
    const bool cuts_off = vorn::testing::TransportCutsOffStations();
    const Case cases[] = {
        {":Network:Station44:TEST:Y", KZ_ERR_NOSTATION},   // no such station
        {":Network:Station2A:TEST:Z", KZ_ERR_NOTFOUND},    // no such driver there
        {":Network:Station2A:OTHER:Y", KZ_ERR_NOTFOUND},   // no netobj class OTHER here
        {":Network:Station33:TEST:Y", KZ_ERR_UNREACHABLE}, // no answer
        {":Network:Station:TEST:Y", KZ_ERR_PARAM},         // no digits
        {":Network:Station00:TEST:Y", KZ_ERR_PARAM},       // node 0
        {":Network:Station100:TEST:Y", KZ_ERR_PARAM},      // node beyond 255
        {":Network:Station2G:TEST:Y", KZ_ERR_PARAM},       // not hexadecimal
        {":Network:Station2A:TEST", KZ_ERR_PARAM},         // no name
        {":Network:Station2A::Y", KZ_ERR_PARAM},           // empty class
        {":Network:Station2A:TEST:", KZ_ERR_PARAM},        // empty name
        {":Network:Host2A:TEST:Y", KZ_ERR_PARAM},          // not a station
    };
    // Counted once the stations and the driver are in place, so they are part of the baseline. The
    // counts are compared after each failed find, which shows which path left something behind.
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    for (const Case &c : cases) {
        if (c.status == KZ_ERR_UNREACHABLE && !cuts_off) continue;
        SCOPED_TRACE(c.path);
        // Only the station that never answers waits for the time-out; the
        // others get the usual one, which also covers a first connection
        // on a loaded machine.
        kzh_SetNetTimeout(c.status == KZ_ERR_UNREACHABLE ? 50 : 2000);
        // Starts as a non-null dummy that is never dereferenced. Had it started as null, the check
        // below could not tell a pointer that was emptied from one that was left alone.
        DrvRecord *proxy = reinterpret_cast<DrvRecord *>(0x1);
        EXPECT_EQ(drv_Find(c.path, 0, &proxy, 0), c.status);
        EXPECT_EQ(proxy, nullptr) << "the caller's pointer is emptied";
        EXPECT_EQ(kzh_LiveObjects(), objects);
        EXPECT_EQ(kzh_LiveBlocks(), blocks);
    }
    kzh_StationDestroy(offline);
}

TEST_F(NetworkTest, AFailingDrvNewLeavesNoProxy) {
    Serve([](uint8_t *, uint32_t, uint32_t *) { return 0; });
    // Armed after Serve has built the remote driver, so that the failure meets the creation inside
    // drv_Find and not the one in the setup.
    kzh_FailNth(KZ_OP_OBJ_CREATE, 1, KZ_ERR_NOMEMORY);
    DrvRecord *proxy = nullptr;
    EXPECT_EQ(drv_Find(kPath, 0, &proxy, 0), KZ_ERR_NOMEMORY);
    EXPECT_EQ(proxy, nullptr);
}

TEST_F(NetworkTest, ARequestRunsOnAWorkerOfTheRemoteStationWithRoomForTheOpenedSize) {
    // These locals are written by the handler's thread and read here without a lock. That works
    // because they are read after net_MsgSend has returned with the reply, when the handler has
    // finished writing.
    KzStation *seen_station = nullptr;
    std::thread::id seen_thread;
    uint32_t seen_length = 0, seen_room = 0;
    std::string seen_bytes;
    Serve([&](uint8_t *msg, uint32_t len, uint32_t *room) {
        seen_station = kzh_CurrentStation();
        seen_thread = std::this_thread::get_id();
        seen_length = len;
        seen_room = *room;
        seen_bytes.assign(reinterpret_cast<char *>(msg), len);
        std::memcpy(msg, "answer", 6);
        *room = 6;
        return 0;
    });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    void *message = nullptr;
    // The opened size is the capacity, not the length sent: 300 bytes are opened and 5 are put, so
    // the handler sees a length of 5 with room for at least 300. That room lets the 6-byte answer
    // be longer than the request.
    ASSERT_EQ(net_MsgOpen(&message, proxy, 300), 0);
    EXPECT_EQ(static_cast<ObjHeader *>(message)->RefCount, 1);
    ASSERT_EQ(net_MsgPut(message, 0, 3, "abc"), 0);
    ASSERT_EQ(net_MsgPut(message, 0, 2, "de"), 0);
    ASSERT_EQ(net_MsgSend(message, 0), 0);
    EXPECT_EQ(seen_station, stations_->remote());
    EXPECT_NE(seen_thread, std::this_thread::get_id());
    EXPECT_EQ(seen_length, 5u);
    EXPECT_GE(seen_room, 300u);
    EXPECT_EQ(seen_bytes, "abcde");

    // The reply is read with a cursor, in pieces.
    char part[4] = {};
    // The length goes in as the space in part and comes out as the number of bytes copied, so it
    // must be set again before each read. The 6-byte reply comes out as 4, then 2, then 0 bytes.
    uint32_t length = 4;
    ASSERT_EQ(net_MsgGet(message, 0, &length, part), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(part, 4), "answ");
    length = 4;
    ASSERT_EQ(net_MsgGet(message, 0, &length, part), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(part, 2), "er");
    length = 4;
    // Reading past the end is no error: the status stays 0 and a length of 0 marks the end of the
    // reply.
    ASSERT_EQ(net_MsgGet(message, 0, &length, part), 0);
    EXPECT_EQ(length, 0u);
    Release(message);
    Release(proxy);
}

TEST_F(NetworkTest, AHandlerFailureComesBackWithItsReply) {
    Serve([](uint8_t *msg, uint32_t, uint32_t *room) {
        msg[0] = 0x77;
        *room = 1;
        return 25912;
    });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    void *message = nullptr;
    ASSERT_EQ(net_MsgOpen(&message, proxy, 8), 0);
    ASSERT_EQ(net_MsgPut(message, 0, 1, "x"), 0);
    EXPECT_EQ(net_MsgSend(message, 0), 25912) << "a remote failure never reads as success";
    uint8_t reply = 0;
    uint32_t length = 1;
    ASSERT_EQ(net_MsgGet(message, 0, &length, &reply), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(reply, 0x77);
    Release(message);

    // The same failure through net_Transact, where the reply lands in the caller's buffer over the
    // request. Room for 16 bytes is offered and the length comes back as 1, although the status is
    // not 0.
    uint8_t buffer[KZ_NET_EXCHANGE_SIZE] = {1};
    uint32_t reply_length = 16;
    EXPECT_EQ(net_Transact(proxy, buffer, 1, &reply_length, 0), 25912);
    EXPECT_EQ(reply_length, 1u);
    EXPECT_EQ(buffer[0], 0x77);
    Release(proxy);
}

TEST_F(NetworkTest, MessageLimitsAreRefused) {
    Serve([](uint8_t *, uint32_t, uint32_t *room) {
        *room = 0;
        return 0;
    });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    void *message = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(net_MsgOpen(&message, proxy, KZ_NET_MAX_MESSAGE + 1), KZ_ERR_TOOLARGE);
    EXPECT_EQ(message, nullptr);
    // The largest 32-bit value, to which nothing can be added without wrapping round to a small
    // number. It must be refused for its size and not slip through after such a sum.
    EXPECT_EQ(net_MsgOpen(&message, proxy, 0xFFFFFFFFu), KZ_ERR_TOOLARGE);

    // With 4 bytes opened, "abc" leaves one free, so "de" would need 5 and is refused. The huge
    // length checks for wrapping: 3 + 0xFFFFFFFF is 2 in 32 bits, which would seem to fit. The
    // last free byte must still take "d", after which even one byte more overflows.
    ASSERT_EQ(net_MsgOpen(&message, proxy, 4), 0);
    EXPECT_EQ(net_MsgPut(message, 0, 3, "abc"), 0);
    EXPECT_EQ(net_MsgPut(message, 0, 2, "de"), KZ_ERR_OVERFLOW);
    EXPECT_EQ(net_MsgPut(message, 0, 0xFFFFFFFFu, "de"), KZ_ERR_OVERFLOW);
    EXPECT_EQ(net_MsgPut(message, 0, 1, "d"), 0) << "a refused put appends nothing";
    EXPECT_EQ(net_MsgPut(message, 0, 1, "e"), KZ_ERR_OVERFLOW);
    Release(message);

    // One byte larger than an exchange may be, so that the length passed below is backed by real
    // memory.
    uint8_t buffer[KZ_NET_EXCHANGE_SIZE + 1] = {};
    uint32_t reply_length = 0;
    EXPECT_EQ(net_Transact(proxy, buffer, KZ_NET_EXCHANGE_SIZE + 1, &reply_length, 0),
              KZ_ERR_TOOLARGE);
    Release(proxy);
}

TEST_F(NetworkTest, ADriverWithoutNetworkIdentityIsNoProxy) {
    // Made directly and not found through a network path, so it has no station to send to. Opening
    // a message on it must fail just as it does on a null proxy.
    DrvRecord *local = kezo_test::NewDriver("TEST:L");
    ASSERT_NE(local, nullptr);
    void *message = nullptr;
    EXPECT_EQ(net_MsgOpen(&message, local, 8), KZ_ERR_PARAM);
    EXPECT_EQ(net_MsgOpen(&message, nullptr, 8), KZ_ERR_PARAM);
    uint8_t buffer[8] = {};
    uint32_t reply_length = 8;
    EXPECT_EQ(net_Transact(local, buffer, 1, &reply_length, 0), KZ_ERR_PARAM);
    Release(local);
}

TEST_F(NetworkTest, TransactGetsTheFullRoomAndCopiesBackNoMoreThanAsked) {
    uint32_t seen_room = 0;
    Serve([&](uint8_t *msg, uint32_t len, uint32_t *room) {
        seen_room = *room;
        // The first byte is the seed for the rest and must survive the loop: at i = 0 it is
        // written back unchanged. With a seed of 10 the reply is 10, 11 and so on up to 209 at
        // index 199.
        for (uint32_t i = 0; i < 200; ++i) msg[i] = static_cast<uint8_t>(msg[0] + i);
        (void)len;
        *room = 200;
        return 0;
    });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    struct Case {
        uint32_t asked;
        uint32_t got;
    };
    // The reply is 200 bytes long, and the caller gets the smaller of that and what it asked for:
    // 64 is cut to 64, while 5000 yields 200.
    for (const Case c : {Case{0, 0}, Case{64, 64}, Case{200, 200}, Case{5000, 200}}) {
        SCOPED_TRACE("asked " + std::to_string(c.asked));
        uint8_t buffer[KZ_NET_EXCHANGE_SIZE + 16];
        // The fill value marks bytes that were not written, so a copy that runs on past the reply
        // shows in the last check.
        std::memset(buffer, 0xEE, sizeof buffer);
        buffer[0] = 10;
        uint32_t reply_length = c.asked;
        ASSERT_EQ(net_Transact(proxy, buffer, 1, &reply_length, 0), 0);
        // The handler's room is the full exchange size whatever the caller asked for; the cut to
        // the asked length concerns the copy back.
        EXPECT_EQ(seen_room, KZ_NET_EXCHANGE_SIZE);
        EXPECT_EQ(reply_length, c.got);
        if (c.got > 0) {
            EXPECT_EQ(buffer[c.got - 1], static_cast<uint8_t>(10 + c.got - 1));
        }
        // With nothing copied back, byte 0 still holds the request's 10, so the check looks at
        // byte 1 instead. Otherwise the first byte after the reply is checked, such as index 64
        // for a reply of 64.
        EXPECT_EQ(buffer[c.got == 0 ? 1 : c.got], 0xEE) << "nothing beyond what was asked";
    }
    Release(proxy);
}

TEST_F(NetworkTest, RequestsToAClosedOrHandlerlessDriverFail) {
    Serve([](uint8_t *, uint32_t, uint32_t *) { return 0; });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    uint8_t buffer[KZ_NET_EXCHANGE_SIZE] = {};
    uint32_t reply_length = 0;
    // The driver can still be found here but has nothing to run, which is a different status from
    // the one after Close, when the name itself is gone. The proxy outlives both changes.
    remote_->driver()->RequestHandler = nullptr;
    EXPECT_EQ(net_Transact(proxy, buffer, 1, &reply_length, 0), KZ_ERR_NOTSUPPORTED);
    remote_->Close();
    reply_length = 0;
    EXPECT_EQ(net_Transact(proxy, buffer, 1, &reply_length, 0), KZ_ERR_NOTFOUND);
    void *message = nullptr;
    // Opening still succeeds with the remote driver gone; the loss shows when the message is sent.
    ASSERT_EQ(net_MsgOpen(&message, proxy, 4), 0);
    EXPECT_EQ(net_MsgSend(message, 0), KZ_ERR_NOTFOUND);
    Release(message);
    Release(proxy);
}

TEST_F(NetworkTest, AnUnreachableStationTimesOutAndALateReplyIsDroppedSafely) {
    // The empty request is the one held. Over a transport with connections
    // it may reach a worker only after the later requests: it is told by its
    // length, not by its place, and the test waits until it has been served,
    // so that no handler runs after the driver is gone.
    struct Held {
        std::atomic<bool> release{false};
        std::atomic<bool> served{false};
    };
    // The handler holds its own copy of the pointer, so the flags last as long as the handler
    // does, even after the test body's locals are gone.
    auto held = std::make_shared<Held>();
    Serve([held](uint8_t *msg, uint32_t len, uint32_t *room) {
        if (len == 0)
            while (!held->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::memset(msg, 0x5A, *room);  // writes the whole room of a reply nobody waits for
        if (len == 0) held->served.store(true);
        return 0;
    });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    kzh_SetNetTimeout(50);

    // The first request is held by its handler past the time-out.
    void *message = nullptr;
    // Opened for 64 bytes but sent without a put, so it arrives with length 0, which is how the
    // handler knows the request to hold. The later requests carry one byte and pass straight
    // through.
    ASSERT_EQ(net_MsgOpen(&message, proxy, 64), 0);
    EXPECT_EQ(net_MsgSend(message, 0), KZ_ERR_TIMEOUT);
    uint32_t length = 8;
    uint8_t reply[8];
    EXPECT_EQ(net_MsgGet(message, 0, &length, reply), 0);
    EXPECT_EQ(length, 0u) << "a timed-out message has no reply";
    Release(message);  // gone before its reply comes
    // Set after the message has been released, so the late reply has no message left to go to.
    held->release.store(true);

    uint8_t buffer[KZ_NET_EXCHANGE_SIZE] = {};
    uint32_t reply_length = 4;
    if (vorn::testing::TransportCutsOffStations()) {
        // Requests to a station off the network get no answer at all.
        kzh_StationSetReachable(stations_->remote(), 0);
        EXPECT_EQ(net_Transact(proxy, buffer, 1, &reply_length, 0), KZ_ERR_TIMEOUT);
        EXPECT_EQ(reply_length, 0u);
        kzh_StationSetReachable(stations_->remote(), 1);
    }
    // Raised before the call that must succeed, so that a slow machine does not turn it into
    // another time-out.
    kzh_SetNetTimeout(2000);
    reply_length = 4;
    EXPECT_EQ(net_Transact(proxy, buffer, 1, &reply_length, 0), 0) << "the network works again";
    EXPECT_EQ(buffer[0], 0x5A);
    // The wait has a deadline, so a request that was lost fails the check below instead of hanging
    // the run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held->served.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(held->served.load()) << "the timed-out request never reached its handler";
    Release(proxy);
}

// A caller that calls again and again is answered the short way, through
// its own slot; cutting the station off must still stop its answers, in
// both directions, and the link must work again afterwards.
TEST_F(NetworkTest, AStationCutOffBetweenQuickCallsGetsAndGivesNoAnswers) {
    if (!vorn::testing::TransportCutsOffStations()) GTEST_SKIP() << "this transport cuts off no station";
    std::atomic<uint32_t> served{0};
    Serve([&served](uint8_t *msg, uint32_t len, uint32_t *room) {
        served.fetch_add(1);
        for (uint32_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(~msg[i]);
        *room = len;
        return 0;
    });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    // Returns 0 for a correct answer, the call's own status if that is not 0, and -1 for a success
    // whose length or bytes are wrong. The handler inverts the bytes, so 0x40 and 0x41 must come
    // back as 0xBF and 0xBE; a buffer that was never written can't pass for a reply.
    auto call = [proxy](uint8_t value, uint32_t *reply_length) {
        uint8_t buffer[KZ_NET_EXCHANGE_SIZE] = {value, static_cast<uint8_t>(value + 1)};
        *reply_length = 2;
        const int32_t status = net_Transact(proxy, buffer, 2, reply_length, 0);
        const bool echoed = buffer[0] == static_cast<uint8_t>(~value) &&
                            buffer[1] == static_cast<uint8_t>(~(value + 1));
        return status == 0 && *reply_length == 2 && echoed ? 0 : (status != 0 ? status : -1);
    };
    uint32_t length = 0;
    for (uint8_t i = 0; i < 50; ++i) ASSERT_EQ(call(i, &length), 0) << "call " << int(i);

    kzh_SetNetTimeout(50);
    struct Case {
        const char *what;
        KzStation *cut_off;
        bool reaches_handler;
    };
    // The direction of the loss differs. With the called station cut off, the request does not
    // arrive and the handler's count stays put. With the calling station cut off, the request is
    // served and the answer is lost, so the count rises by one.
    const Case cases[] = {
        {"the called station", stations_->remote(), false},
        {"the calling station", kzh_HomeStation(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Gets the quick calls going again before the cut, since the previous round ended in a
        // time-out and a single call.
        for (uint8_t i = 0; i < 20; ++i) ASSERT_EQ(call(i, &length), 0);
        const uint32_t before = served.load();
        kzh_StationSetReachable(c.cut_off, 0);
        EXPECT_EQ(call(0x40, &length), KZ_ERR_TIMEOUT);
        EXPECT_EQ(length, 0u);
        kzh_StationSetReachable(c.cut_off, 1);
        // A request that reached the handler was served; its answer was lost.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The caller may give up before the handler has counted the request, so the count is
        // awaited where it is expected to rise. The exact comparison afterwards also catches a
        // request that was served twice.
        while (c.reaches_handler && served.load() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(served.load() - before, c.reaches_handler ? 1u : 0u);
        // The recovery call gets the long time-out; the short one is then set again for the next
        // round's cut.
        kzh_SetNetTimeout(2000);
        EXPECT_EQ(call(0x50, &length), 0) << "the link works again";
        kzh_SetNetTimeout(50);
    }
    kzh_SetNetTimeout(2000);
    Release(proxy);
}

TEST_F(NetworkTest, AHandlerMayCallBackIntoTheSendingStation) {
    // Home driver TEST:H answers directly; the remote TEST:Y asks TEST:H
    // before it answers, and TEST:H asks TEST:Y's sibling TEST:Z on the
    // remote again: every hop needs a free worker.
    RemoteDriver home(kzh_HomeStation(), "H", [](uint8_t *msg, uint32_t, uint32_t *room) {
        DrvRecord *back = nullptr;
        // The lookup starts from the station whose worker runs the handler, here home, so the path
        // leads back to the remote one. A failed find returns its status with no proxy to release.
        int32_t status = drv_Find(":Network:Station2A:TEST:Z", 0, &back, 0);
        if (status != 0) return status;
        uint32_t length = 1;
        status = net_Transact(back, msg, 1, &length, 0);
        Release(back);
        *room = length;
        return status;
    });
    RemoteDriver sibling(stations_->remote(), "Z", [](uint8_t *msg, uint32_t, uint32_t *room) {
        msg[0] = static_cast<uint8_t>(msg[0] + 1);
        *room = 1;
        return 0;
    });
    // The remote station needs a proxy class of its own to reach home.
    KzStation *previous = kzh_Enter(stations_->remote());
    ClassRecord *remote_proxies = kezo_test::NewClass(kezo_test::kNetTransport);
    ASSERT_EQ(cls_Register(remote_proxies, 0, 0), 0);
    kzh_Enter(previous);
    Serve([](uint8_t *msg, uint32_t, uint32_t *room) {
        DrvRecord *back = nullptr;
        int32_t status = drv_Find(":Network:Station1:TEST:H", 0, &back, 0);
        if (status != 0) return status;
        uint32_t length = 1;
        status = net_Transact(back, msg, 1, &length, 0);
        Release(back);
        *room = length;
        return status;
    });
    DrvRecord *proxy = FindProxy();
    ASSERT_NE(proxy, nullptr);
    // The byte travels from Y to H to Z, where 41 becomes 42, and the result is handed back
    // unchanged through H and Y. While Z runs, the handlers of Y and H are still waiting in
    // net_Transact, so the remote station serves two requests at once.
    uint8_t buffer[KZ_NET_EXCHANGE_SIZE] = {41};
    uint32_t reply_length = 1;
    EXPECT_EQ(net_Transact(proxy, buffer, 1, &reply_length, 0), 0);
    EXPECT_EQ(reply_length, 1u);
    EXPECT_EQ(buffer[0], 42);
    Release(proxy);
    // The class must be unregistered on the station where it was registered, and before TearDown
    // destroys that station. The extra Release gives up the reference that came from NewClass.
    previous = kzh_Enter(stations_->remote());
    EXPECT_EQ(cls_Unregister(remote_proxies, 0), 0);
    Release(remote_proxies);
    kzh_Enter(previous);
}

}  // namespace
