// SysCfg of a local driver: the three configuration forms, the refusals, and
// a change made from inside the driver's own callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local/driver_fixture.h"

namespace {

using vorn::testing::LocalDriverTest;
using vorn::testing::Value;

// Only the addresses of these two variables matter: they show which parameter is stored with which
// callback.
int g_param_a = 0;
int g_param_b = 0;
int32_t CallBackA(DrvRecord *, const uint8_t *, uint32_t, void *) { return 0; }
int32_t CallBackB(DrvRecord *, const uint8_t *, uint32_t, void *) { return 0; }

std::vector<uint8_t> InstallForm(VornCallBack fct, void *param) {
    std::vector<uint8_t> form(vorn::kInstallFormSize);
    vorn::BuildInstallForm(form.data(), fct, param);
    return form;
}

class SysCfgTest : public LocalDriverTest {};

// A form is recognised by its exact length together with its first byte, which must be 1. One byte
// removes the callback, two bytes with 0xFF restore the default, and the install size brings a new
// pair. Function and parameter change together or not at all.
TEST_F(SysCfgTest, EachFormReplacesThePairAndEveryOtherDataIsRefused) {
    std::vector<uint8_t> install_kind2 = InstallForm(CallBackB, &g_param_b);
    // Valid in everything but the first byte, so the refusal can come only from the kind.
    install_kind2[0] = 2;
    std::vector<uint8_t> install_long = InstallForm(CallBackB, &g_param_b);
    // Valid in everything but the length, so a check for "at least the install size" would wrongly
    // accept it.
    install_long.push_back(0);
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        int32_t status;
        VornCallBack fct;  // the pair afterwards
        void *param;
    };
    const Case cases[] = {
        {"install", InstallForm(CallBackB, &g_param_b), 0, CallBackB, &g_param_b},
        {"remove", {1}, 0, nullptr, nullptr},
        {"default", {1, 0xFF}, 0, vorn::DefaultCallBack, nullptr},
        {"Len 0", {}, VORN_ERR_PARAM, CallBackA, &g_param_a},
        {"kind 2", {2}, VORN_ERR_PARAM, CallBackA, &g_param_a},
        {"kind 2 default", {2, 0xFF}, VORN_ERR_PARAM, CallBackA, &g_param_a},
        {"kind 2 install", install_kind2, VORN_ERR_PARAM, CallBackA, &g_param_a},
        {"Len 2 with 0xFE", {1, 0xFE}, VORN_ERR_PARAM, CallBackA, &g_param_a},
        {"Len 5", {1, 0, 0, 0, 0}, VORN_ERR_PARAM, CallBackA, &g_param_a},
        {"one byte longer than install", install_long, VORN_ERR_PARAM, CallBackA, &g_param_a},
    };
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from pair A. A refused form must leave exactly that pair, and an
        // accepted one must visibly replace it.
        ASSERT_EQ(Install(driver, CallBackA, &g_param_a), 0);
        // Room and reply hold recognisable values, so that any write to them shows.
        uint32_t room = 2048;
        uint8_t reply[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        // Len 0 must not read Data at all.
        const uint8_t *data = c.data.empty() ? nullptr : c.data.data();
        EXPECT_EQ(vorn::LocalSysCfg(&driver->Base, static_cast<uint32_t>(c.data.size()), data, &room,
                              reply),
                  c.status);
        EXPECT_EQ(Value(driver->CallBackFct), c.fct);
        EXPECT_EQ(Value(driver->CallBackParam), c.param);
        EXPECT_EQ(room, 2048u) << "no reply is written";
        EXPECT_EQ(reply[0], 0xAA);
    }
}

// The brackets hold the length of the data and the room passed in, here 2 and 7. The line depends
// on bit 1, so mask 7 prints it and mask 1 does not.
TEST_F(SysCfgTest, TraceLineShowsLengthAndRoomUnderBitOne) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    struct Case {
        uint32_t mask;
        const char *trace;
    };
    for (const Case c : {Case{2, "\nVORNW.SysCfg (2, 7) PC"}, Case{7, "\nVORNW.SysCfg (2, 7) PC"},
                         Case{1, ""}, Case{0, ""}}) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        vorn::TraceMask = c.mask;
        ClearTrace();
        const uint8_t restore[] = {1, 0xFF};
        uint32_t room = 7;
        EXPECT_EQ(vorn::LocalSysCfg(&driver->Base, 2, restore, &room, nullptr), 0);
        EXPECT_EQ(Trace(), c.trace);
    }
}

// The reply count pointer may be null. The trace then shows 0 for it, and the form is still
// carried out: the callback is gone afterwards.
TEST_F(SysCfgTest, MissingReplyCountIsShownAsZero) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    vorn::TraceMask = 2;
    ClearTrace();
    const uint8_t remove[] = {1};
    EXPECT_EQ(vorn::LocalSysCfg(&driver->Base, 1, remove, nullptr, nullptr), 0);
    EXPECT_EQ(Trace(), "\nVORNW.SysCfg (1, 0) PC");
    EXPECT_EQ(Value(driver->CallBackFct), nullptr);
}

TEST_F(SysCfgTest, LockNotObtainedIsAnsweredWithItsStatusAndChangesNothing) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(Install(driver, CallBackA, &g_param_a), 0);
    // Armed only after pair A is in place, so the failure meets the second Install. Its status
    // comes back unchanged, and neither half of pair B may be stored.
    kzh_FailNth(KZ_OP_MUTEX_TAKE, 1, KZ_ERR_TIMEOUT);
    EXPECT_EQ(Install(driver, CallBackB, &g_param_b), KZ_ERR_TIMEOUT);
    EXPECT_EQ(Value(driver->CallBackFct), CallBackA);
    EXPECT_EQ(Value(driver->CallBackParam), &g_param_a);
}

// Callbacks that reconfigure their own driver while it is delivering to them.
struct Reconfigure {
    std::vector<uint8_t> form;
    // Starts at a value other than 0, so the later check for 0 also proves that the nested call
    // was made.
    int32_t status = -1;
    int calls = 0;
};
Reconfigure g_reconfigure;
int g_after_calls = 0;

// Runs while the delivery holds the driver's lock on this same thread. A nested SysCB is refused
// in that position, but a nested SysCfg has to succeed. The status is kept in the global, since
// the callback itself returns 0.
int32_t ReconfiguringCallBack(DrvRecord *driver, const uint8_t *, uint32_t, void *) {
    ++g_reconfigure.calls;
    uint32_t room = 0;
    g_reconfigure.status =
        vorn_SysCfg(driver, static_cast<uint32_t>(g_reconfigure.form.size()),
                    g_reconfigure.form.data(), &room, nullptr);
    return 0;
}
int32_t AfterCallBack(DrvRecord *, const uint8_t *, uint32_t, void *) {
    ++g_after_calls;
    return 0;
}

TEST_F(SysCfgTest, CallbackChangesItsOwnDriverAtOnceWithoutWaiting) {
    struct Case {
        const char *name;
        std::vector<uint8_t> form;
        int after_calls;  // of AfterCallBack over the next two events
        int reconfigure_calls;
    };
    // Three events are sent. The first reaches the reconfiguring callback, and the other two go to
    // whatever it installed: AfterCallBack counts 2 when it was installed and 0 after a removal or
    // a return to the default. If the change did not take hold, the reconfiguring callback would
    // count 3 calls and not 1.
    const Case cases[] = {
        {"remove itself", {1}, 0, 1},
        {"install another", InstallForm(AfterCallBack, nullptr), 2, 1},
        {"back to the default", {1, 0xFF}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalDrvRecord *driver = NewDriver();
        ASSERT_NE(driver, nullptr);
        // Sets the form for this case and puts status and call count back, because the global
        // keeps its values from one case to the next.
        g_reconfigure = {c.form, -1, 0};
        g_after_calls = 0;
        ASSERT_EQ(Install(driver, ReconfiguringCallBack, nullptr), 0);
        EXPECT_EQ(Deliver(driver, {1, 2, 3}), 0);
        EXPECT_EQ(g_reconfigure.status, 0) << "the nested SysCfg neither waits nor fails";
        EXPECT_EQ(Deliver(driver, {4}), 0);
        EXPECT_EQ(Deliver(driver, {5}), 0);
        EXPECT_EQ(g_reconfigure.calls, c.reconfigure_calls);
        EXPECT_EQ(g_after_calls, c.after_calls);
        DropDriver(driver);
    }
}

}  // namespace
