// Stations: nodes, the current station, and what destroying one answers.
#include <gtest/gtest.h>

#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// Checks how stations are numbered, looked up, destroyed and made current, with the home station
// at node 1 as the one that exists from the start and cannot be removed.
class StationTest : public KezoTest {};

TEST_F(StationTest, NodesAreUniqueAndInRange) {
    KzStation *home = kzh_HomeStation();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(kzh_StationNode(home), 1u);
    EXPECT_EQ(kzh_CurrentStation(), home);
    // 0 and 256 lie just outside the range of 1 to 255, while 1 is inside it but already belongs
    // to the home station.
    for (const uint32_t node : {0u, 1u, 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(kzh_StationCreate(node), nullptr);
    }
    KzStation *station = kzh_StationCreate(255);
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(kzh_StationCreate(255), nullptr) << "node taken";
    EXPECT_EQ(kzh_StationByNode(255), station);
    kzh_StationDestroy(station);
    EXPECT_EQ(kzh_StationByNode(255), nullptr);
    station = kzh_StationCreate(255);
    EXPECT_NE(station, nullptr) << "the node is free again";
    kzh_StationDestroy(station);
    kzh_StationDestroy(home);  // refused: the home station stays
    EXPECT_EQ(kzh_StationByNode(1), home);
}

TEST_F(StationTest, EnterMakesAStationCurrentUntilRestored) {
    KzStation *station = kzh_StationCreate(7);
    KzStation *previous = kzh_Enter(station);
    EXPECT_EQ(previous, kzh_HomeStation());
    EXPECT_EQ(kzh_CurrentStation(), station);
    // kzh_Enter returns the station it replaces, so handing back the earlier result undoes the
    // switch; do so before destroying the station.
    EXPECT_EQ(kzh_Enter(previous), station);
    EXPECT_EQ(kzh_CurrentStation(), kzh_HomeStation());
    kzh_StationDestroy(station);
}

}  // namespace
