// The emulator application's start and end as the library drives them.
#include <gtest/gtest.h>

#include "emulator_session.h"
#include "kezo/harness.h"

namespace vorn::testing {
namespace {

using EmulatorLifecycleTest = EmulatorSession;

TEST_F(EmulatorLifecycleTest, EndingTheApplicationWhileTheLinkIsOpen) {
    ASSERT_EQ(ColdReset(), 0);
    EndApplication();
    // The driver is gone: the call fails, at once and cleanly.
    const uint8_t atr[] = {0x3B, 0x00};
    EXPECT_NE(vorn_ATRSet(handle_, VORNAPF_RESET_COLD, sizeof atr, atr), 0);
    uint8_t info[VORN_INFO_SIZE];
    EXPECT_NE(vorn_SysInfoGet(handle_, info), 0);
    // The terminal finds no card any more.
    EXPECT_EQ(ColdReset(), VTERM_ERR_NO_CARD);
    // vorn_Del cannot reach the emulator but still closes the link.
    EXPECT_EQ(vorn_Del(handle_), 0);
    handle_ = nullptr;
    EXPECT_EQ(vorn_Del(nullptr), VORN_ERR_NOLINK);
    // Only the library's own class remains on the emulator's station.
    KzStation *previous = kzh_Enter(kzh_StationByNode(kEmulatorStation));
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
    EXPECT_FALSE(kzh_DriverOpen("VORN:Y"));
    kzh_Enter(previous);
}

TEST_F(EmulatorLifecycleTest, RegistersItsClassesOnItsStationOnly) {
    KzStation *previous = kzh_Enter(kzh_StationByNode(kEmulatorStation));
    // The driver class of VORN:Y and the emulator's own proxy class.
    EXPECT_EQ(kzh_ClassCount("VORN"), 2u);
    EXPECT_TRUE(kzh_DriverOpen("VORN:Y"));
    kzh_Enter(previous);
    EXPECT_FALSE(kzh_DriverOpen("VORN:Y"));
    EXPECT_TRUE(kzh_DriverOpen("VORN:X"));
}

TEST_F(EmulatorLifecycleTest, SecondStartAndEndWithoutStartAreRefused) {
    EXPECT_NE(vorn_AppStart(nullptr, kEmulatorStation), 0);
    EndApplication();
    EXPECT_NE(vorn_AppEnd(nullptr, kEmulatorStation), 0);
    // Started again, it works as new.
    ASSERT_EQ(vorn_AppStart(nullptr, kEmulatorStation), 0);
    ASSERT_EQ(vorn_New(&handle_, nullptr, nullptr, kEmulatorStation), 0);
    uint8_t info[VORN_INFO_SIZE];
    ASSERT_EQ(vorn_SysInfoGet(handle_, info), 0);
    EXPECT_EQ(info[VORNAPF_INFO_STATION + 3], kEmulatorStation);
    EXPECT_EQ(vorn_AppEnd(nullptr, kEmulatorStation), 0);
}

TEST_F(EmulatorLifecycleTest, TerminalClosedAfterTheApplicationEndedIsHarmless) {
    VornTerminal *second = nullptr;
    EXPECT_EQ(vterm_Open(kEmulatorStation, &second), VTERM_ERR_BUSY);
    EXPECT_EQ(vterm_Open(kEmulatorStation + 1, &second), VTERM_ERR_NO_CARD);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(ColdReset(), 0);
    EndApplication();
    terminal_->Close();
}

// A terminal outlives the application it was opened on: closed after that
// application ended (when a station host may have let its file go), it goes
// quietly, and one opened on the next start works the new card.
TEST_F(EmulatorLifecycleTest, TerminalOfAnEndedApplicationClosesQuietlyAndTheNextStartHasATerminal) {
    ASSERT_EQ(ColdReset(), 0);
    EndApplication();
    terminal_->Close();
    ASSERT_EQ(vorn_AppStart(nullptr, kEmulatorStation), 0);
    ASSERT_EQ(terminal_->Open(kEmulatorStation), 0);
    EXPECT_EQ(ColdReset(), 0);
    terminal_->Close();
    EXPECT_EQ(vorn_AppEnd(nullptr, kEmulatorStation), 0);
}

}  // namespace
}  // namespace vorn::testing

namespace vorn::testing {
namespace {

// A host that loads applications from its application folder gets the same
// emulator through kzapp_Start / kzapp_End, as a separate copy with its own
// state.
class EmulatorFileTest : public KezoTest {};

TEST_F(EmulatorFileTest, StartedFromTheApplicationFolder) {
    KzStation *station = kzh_StationCreate(kEmulatorStation);
    ASSERT_NE(station, nullptr);
    kzh_ProfileSet("Station:AppFolder", VORNAPF_APP_FOLDER);
    ASSERT_EQ(usercfg_Start(0), 0);
    ASSERT_EQ(vorn_AppStart(nullptr, kEmulatorStation), 0);
    DrvRecord *handle = nullptr;
    ASSERT_EQ(vorn_New(&handle, nullptr, nullptr, kEmulatorStation), 0);
    uint8_t info[VORN_INFO_SIZE] = {};
    EXPECT_EQ(vorn_SysInfoGet(handle, info), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(info + VORNAPF_INFO_PRODUCT), "VORNAPF 1.0.0");
    EXPECT_EQ(vorn_Del(handle), 0);
    EXPECT_EQ(vorn_AppEnd(nullptr, kEmulatorStation), 0);
    usercfg_End(0);
    kzh_ProfileClear();
    kzh_StationDestroy(station);
}

}  // namespace
}  // namespace vorn::testing
