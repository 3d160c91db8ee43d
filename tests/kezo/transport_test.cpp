// The named transports of the stand-in: what a test can choose, and that the
// reachability filter is what cuts a station off.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/kezo_fixture.h"
#include "test_network.h"

namespace {

using kezo_test::Release;
using kezo_test::RemoteDriver;
using kezo_test::TwoStations;
using vorn::testing::KezoTest;

// Each test selects a transport by name and looks at what the framework then answers, mostly
// through a connect request to a station. SetUp records the transport in use and TearDown selects
// it again by that name, so a test may end with another one selected. TearDown also sets the
// network timeout to 2000, because a test may have shortened it.
class TransportStackTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        kzh_TransportInUse(&at_start);
    }
    void TearDown() override {
        EXPECT_EQ(kzh_UseTransport(at_start.Name), 0);
        kzh_SetNetTimeout(2000);
        KezoTest::TearDown();
    }
    KzTransportInfo at_start{};
};

TEST_F(TransportStackTest, TheKnownTransportsAreListedAndAnUnknownNameIsRefused) {
    std::set<std::string> names;
    KzTransportInfo info{};
    uint32_t index = 0;
    // There is no call for the number of transports: the loop runs until an index is refused. With
    // four names index ends at 4, one past the last entry, and the check below asks for that index
    // again.
    for (; kzh_TransportInfo(index, &info) == 0; ++index) names.insert(info.Name);
    EXPECT_EQ(names, (std::set<std::string>{"inprocess", "inprocess+reachability", "tcp", "tcp+reachability"}));
    EXPECT_EQ(kzh_TransportInfo(index, &info), KZ_ERR_NOTFOUND);
    EXPECT_EQ(kzh_TransportInfo(0, nullptr), KZ_ERR_PARAM);

    EXPECT_EQ(kzh_UseTransport("carrier pigeon"), KZ_ERR_NOTFOUND);
    EXPECT_EQ(kzh_UseTransport(nullptr), KZ_ERR_NOTFOUND);
    KzTransportInfo in_use{};
    kzh_TransportInUse(&in_use);
    EXPECT_STREQ(in_use.Name, at_start.Name) << "a refused name changes nothing";
}

TEST_F(TransportStackTest, OnlyTheReachabilityFilterCutsAStationOff) {
    TwoStations stations(0x2B);
    RemoteDriver remote(stations.remote(), "Y", [](uint8_t *, uint32_t, uint32_t *room) {
        *room = 0;
        return 0;
    });
    kzh_SetNetTimeout(50);
    // The station stays marked unreachable through all the rows, so the transport is the only
    // thing that differs between them. Under plain "inprocess" the mark has no effect.
    kzh_StationSetReachable(stations.remote(), 0);
    struct Case {
        const char *transport;
        int32_t find;
        int32_t connect;
    };
    const Case cases[] = {
        {"inprocess", 0, 0},
        {"inprocess+reachability", KZ_ERR_UNREACHABLE, KZ_ERR_UNREACHABLE},
        {"inprocess", 0, 0},  // the switch goes both ways
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transport);
        ASSERT_EQ(kzh_UseTransport(c.transport), 0);
        KzTransportInfo in_use{};
        kzh_TransportInUse(&in_use);
        EXPECT_STREQ(in_use.Name, c.transport);
        DrvRecord *proxy = nullptr;
        EXPECT_EQ(drv_Find(":Network:Station2B:TEST:Y", 0, &proxy, 0), c.find);
        // proxy stays null when the find fails, so a driver is given back only in the rows that
        // found one.
        if (proxy != nullptr) Release(proxy);
        uint8_t request[2] = {KZ_NET_REQ_MACCONNECT, 0x2B};
        uint32_t length = 0;
        EXPECT_EQ(ObjRequest(request, 2, &length, KZ_OBJ_NETOBJ, 2000), c.connect);
    }
    kzh_StationSetReachable(stations.remote(), 1);
}

TEST_F(TransportStackTest, ADestroyedStationsNodeComesBackOnTheNetwork) {
    KzStation *station = kzh_StationCreate(0x2C);
    ASSERT_NE(station, nullptr);
    // The node is marked unreachable and its station destroyed while the mark is still set. A new
    // station on node 0x2C must start reachable; if the mark stayed with the node number, the
    // connect below would fail under the filter.
    kzh_StationSetReachable(station, 0);
    kzh_StationDestroy(station);
    station = kzh_StationCreate(0x2C);
    ASSERT_NE(station, nullptr);
    ASSERT_EQ(kzh_UseTransport("inprocess+reachability"), 0);
    uint8_t request[2] = {KZ_NET_REQ_MACCONNECT, 0x2C};
    uint32_t length = 0;
    EXPECT_EQ(ObjRequest(request, 2, &length, KZ_OBJ_NETOBJ, 2000), 0);
    kzh_StationDestroy(station);
}

}  // namespace
