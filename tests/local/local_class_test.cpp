// The local class: registration with its error base, the class callbacks and
// their trace lines, and what a refused or failed step leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "local/driver_fixture.h"
#include "local/error_base.h"
#include "local/local_class.h"

namespace {

using vorn::LocalClassRegister;
using vorn::LocalClassUnregister;
using vorn::local::LocalClass;
using vorn::local::LocalClassClose;
using vorn::local::LocalClassOpen;
using vorn::testing::LocalDriverTest;
using vorn::testing::Value;

// A test that ends, or fails, with the class still registered leaves the
// next test neither the class nor VORN:X.
class LocalClassTest : public LocalDriverTest {
protected:
    void TearDown() override {
        if (LocalClass() != nullptr) {
            EXPECT_EQ(LocalClassUnregister(), 0) << "left registered";
        }
        LocalDriverTest::TearDown();
    }
};

TEST_F(LocalClassTest, RegisterOpensVornXAndUnregisterRemovesEverything) {
    ASSERT_EQ(LocalClassRegister(), 0);
    LocalClassRecord *cls = LocalClass();
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(Value(cls->Base.ClassFlags), 0x21u);
    EXPECT_STREQ(cls->Base.ClassName, "VORN");
    EXPECT_STREQ(cls->Base.Version, "v4r02f");
    ASSERT_NE(Value(cls->Base.TransportName), nullptr);
    EXPECT_STREQ(cls->Base.TransportName, "");
    EXPECT_EQ(kzh_ClassCount("VORN"), 1u);
    EXPECT_TRUE(kzh_ErrBaseRegistered("VORN"));
    ASSERT_NE(Value(cls->Driver), nullptr) << "the framework opened the class";
    EXPECT_STREQ(cls->Driver->FullName, "VORN:X");
    EXPECT_TRUE(kzh_DriverOpen("VORN:X"));
    ASSERT_NE(kzh_ErrorText(VORN_ERR_BASE), nullptr);
    EXPECT_STREQ(kzh_ErrorText(VORN_ERR_BASE), "VORN: Error base");
    // A registered error base does not give every code a text: the lookup finds none for
    // VORN_ERR_PARAM and returns null.
    EXPECT_EQ(kzh_ErrorText(VORN_ERR_PARAM), nullptr);

    DrvRecord *found = nullptr;
    ASSERT_EQ(drv_Find("VORN:X", 0, &found, 0), 0);
    EXPECT_EQ(found, Value(cls->Driver));
    // Gives back what drv_Find handed out before unregistering closes that same driver.
    vorn::Release(found);

    EXPECT_EQ(LocalClassUnregister(), 0);
    EXPECT_EQ(LocalClass(), nullptr);
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
    EXPECT_FALSE(kzh_ErrBaseRegistered("VORN"));
    EXPECT_FALSE(kzh_DriverOpen("VORN:X"));
}

TEST_F(LocalClassTest, UnregisterWithoutRegisterDoesNothing) {
    kzh_CallCountsReset();
    EXPECT_EQ(LocalClassUnregister(), 0);
    // The status 0 alone would not show whether the framework had been asked; the count proves
    // that the call was never made.
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 0u);
}

TEST_F(LocalClassTest, ClassOpenAndCloseTraceLinesFollowTheMask) {
    const std::string banner_start = "\n****** VORNW.vorn_Start ******\n";
    const std::string banner_open = "\n****** VORNW.ClassOpen ******\n";
    const std::string open_start = "-     VORN.ClassOpen: Start, Version VORN:v4r02f\n";
    const std::string banner_new = "\n****** VORNW.DrvNew ******\n";
    const std::string new_line = "\n-     VORN : New Driver X version v4r02f\n";
    const std::string banner_drv_open = "\n****** VORNW.DrvOpen ******\n";
    const std::string drv_open = "-     VORN.Open\n";
    const std::string open_end = "-     VORN.ClassOpen: End, 1 driver(s), Err=0\n";
    const std::string banner_close = "\n****** VORNW.ClassClose ******\n";
    const std::string close_start = "-     VORN.ClassClose: Start\n";
    const std::string banner_drv_close = "\n****** VORNW.DrvClose ******\n";
    const std::string drv_close = "-     VORN.Close\n";
    const std::string close_end = "-     VORN.ClassClose: End, Err=0\n";
    struct Case {
        uint32_t mask;
        std::string opened;
        std::string closed;
    };
    // The banners appear under every mask. Bit 0 adds the New Driver line, and bit 1 adds the
    // Start, End, Open and Close lines. Mask 1 therefore opens with four banners and new_line, and
    // mask 7 gives the lines of both bits. The order is checked too: the driver is made and opened
    // between the Start and End lines of ClassOpen.
    const Case cases[] = {
        {0, banner_start + banner_open + banner_new + banner_drv_open,
         banner_close + banner_drv_close},
        {1, banner_start + banner_open + banner_new + new_line + banner_drv_open,
         banner_close + banner_drv_close},
        {2,
         banner_start + banner_open + open_start + banner_new + banner_drv_open + drv_open +
             open_end,
         banner_close + close_start + banner_drv_close + drv_close + close_end},
        {7,
         banner_start + banner_open + open_start + banner_new + new_line + banner_drv_open +
             drv_open + open_end,
         banner_close + close_start + banner_drv_close + drv_close + close_end},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        vorn::TraceMask = c.mask;
        ClearTrace();
        ASSERT_EQ(LocalClassRegister(), 0);
        EXPECT_EQ(Trace(), c.opened);
        ClearTrace();
        // Each row has to unregister what it registered, or the next row would not start without a
        // class and its trace would differ.
        ASSERT_EQ(LocalClassUnregister(), 0);
        EXPECT_EQ(Trace(), c.closed);
    }
}

TEST_F(LocalClassTest, FailedDrvOpenLeavesDriverEmptyAndCloseThenSeesNoDriver) {
    LocalClassRecord cls{};
    cls.Base.TransportName = "";
    vorn::TraceMask = 2;
    // The fault strikes after DrvNew has succeeded, so ClassOpen already has a driver in hand. It
    // must release that driver and must not leave its address in the record, where a later close
    // would use it.
    kzh_FailNth(KZ_OP_DRV_OPEN, 1, KZ_ERR_EXISTS);
    ClearTrace();
    const uint32_t objects = kzh_LiveObjects();
    EXPECT_EQ(LocalClassOpen(&cls, 0, 0), KZ_ERR_EXISTS);
    EXPECT_EQ(Value(cls.Driver), nullptr);
    EXPECT_EQ(kzh_LiveObjects(), objects) << "the new driver was released";
    EXPECT_NE(Trace().find("-     VORN.ClassOpen: End, 0 driver(s), Err=10011\n"), std::string::npos)
        << Trace();

    ClearTrace();
    EXPECT_EQ(LocalClassClose(&cls, 0), KZ_ERR_PARAM) << "drv_Close of no driver";
    // No DrvClose banner stands between the two lines, because without a driver there is no driver
    // callback to run. The End line still appears and carries the status, here 10004 for
    // KZ_ERR_PARAM.
    EXPECT_EQ(Trace(), "\n****** VORNW.ClassClose ******\n-     VORN.ClassClose: Start\n"
                       "-     VORN.ClassClose: End, Err=10004\n");
}

TEST_F(LocalClassTest, FailedDrvCloseKeepsTheDriver) {
    LocalClassRecord cls{};
    cls.Base.TransportName = "";
    ASSERT_EQ(LocalClassOpen(&cls, 0, 0), 0);
    ASSERT_NE(Value(cls.Driver), nullptr);
    // The address is kept apart from the record so that the check after the failed close can tell
    // that the field still holds the same driver.
    DrvRecord *driver = cls.Driver;
    vorn::TraceMask = 2;
    ClearTrace();
    // Only the next drv_Close fails. The record has to keep its driver then, because the second
    // close needs it to finish the work; with the field emptied, that close would return
    // KZ_ERR_PARAM and the driver would stay open.
    kzh_FailNth(KZ_OP_DRV_CLOSE, 1, KZ_ERR_FAILED);
    EXPECT_EQ(LocalClassClose(&cls, 0), KZ_ERR_FAILED);
    EXPECT_EQ(Value(cls.Driver), driver);
    EXPECT_NE(Trace().find("-     VORN.ClassClose: End, Err=10001\n"), std::string::npos) << Trace();
    EXPECT_EQ(LocalClassClose(&cls, 0), 0) << "a later close succeeds";
    EXPECT_EQ(Value(cls.Driver), nullptr);
}

TEST_F(LocalClassTest, RefusedRegistrationReleasesTheRecordAndAddsNoErrorBase) {
    const uint32_t objects = kzh_LiveObjects();
    kzh_FailNth(KZ_OP_CLS_REGISTER, 1, KZ_ERR_EXISTS);
    // Counting starts just before the registration, so the zero expected below covers this one
    // attempt.
    kzh_CallCountsReset();
    EXPECT_EQ(LocalClassRegister(), KZ_ERR_EXISTS);
    EXPECT_EQ(LocalClass(), nullptr);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    // Once the class is refused, the error base is not even tried, so there is nothing to take
    // back.
    EXPECT_EQ(kzh_CallCount(KZ_OP_ERRBASE_ADD), 0u);
    EXPECT_FALSE(kzh_ErrBaseRegistered("VORN"));
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
}

TEST_F(LocalClassTest, FailingErrBaseAddIsIgnored) {
    // The error base only supplies texts, so the class must register and work without it.
    // Unregistering must also return 0, although no error base was ever added.
    kzh_FailNth(KZ_OP_ERRBASE_ADD, 1, KZ_ERR_EXISTS);
    EXPECT_EQ(LocalClassRegister(), 0);
    EXPECT_FALSE(kzh_ErrBaseRegistered("VORN"));
    EXPECT_EQ(kzh_ClassCount("VORN"), 1u);
    EXPECT_EQ(LocalClassUnregister(), 0);
}

// ErrBaseText is called directly here, without the fixture or a registered class. It returns 0 and
// sets the text for VORN_ERR_BASE; for the other codes in the table, which include 0 and the
// framework's own base, it returns 1.
TEST(ErrBaseText, OnlyTheBaseItselfHasAText) {
    struct Case {
        int32_t code;
        int32_t result;
        const char *text;
    };
    const char *const untouched = "untouched";
    const Case cases[] = {
        {VORN_ERR_BASE, 0, "VORN: Error base"}, {VORN_ERR_PARAM, 1, untouched},
        {VORN_ERR_NOLINK, 1, untouched},        {25901, 1, untouched},
        {0, 1, untouched},                      {KZ_ERR_BASE, 1, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // The pointer starts at a marker instead of null, so a refused code that wrote anything to
        // it, even null, would be noticed.
        const char *text = untouched;
        EXPECT_EQ(vorn::local::ErrBaseText(c.code, &text), c.result);
        EXPECT_STREQ(text, c.text);
    }
    EXPECT_STREQ(vorn::local::ErrBaseProvider.Name, "VORN");
    // This ties the provider record to the function checked above; a record pointing elsewhere
    // would make those results say nothing about the texts looked up through it.
    EXPECT_EQ(vorn::local::ErrBaseProvider.Text, vorn::local::ErrBaseText);
}

}  // namespace
