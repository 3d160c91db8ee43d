// The destroy code comes only from the start's snapshot. Until one brought it
// (ConfigLevel 0, or a failing sys_ConfigGet at the first start) no message
// counts as a destroy: a message that happens to carry 0 gives nothing back,
// and every message goes to the framework's default handler.
#include <gtest/gtest.h>

#include "local/driver_fixture.h"
#include "local/local_driver.h"
#include "plugin/library_proxy.h"
#include "remote/proxy_driver.h"

namespace {

using vorn::testing::LocalDriverTest;

class UnknownDestroyCodeTest : public LocalDriverTest {
protected:
    void SetUp() override {
        LocalDriverTest::SetUp();
        kzh_SetConfigLevel(0);
        vorn::SYS_MSG_DESTROY = 0;  // as at the first start
        vorn::SysConfigSnapshot();
        ASSERT_EQ(vorn::SYS_MSG_DESTROY, 0u) << "ConfigLevel 0 brings no code";
    }
    void TearDown() override {
        kzh_SetConfigLevel(21);
        vorn::SysConfigSnapshot();
        LocalDriverTest::TearDown();
    }
    static int32_t NoOp(DrvRecord *, const uint8_t *, uint32_t, void *) { return 0; }
};

// Message 0 reaches the handler of an unreferenced driver: nothing of what
// the driver owns may go, and the framework's own answer comes back.
TEST_F(UnknownDestroyCodeTest, AMessageOfCodeZeroGivesNothingBack) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(Install(driver, NoOp, nullptr), 0);
    ASSERT_EQ(Deliver(driver, {1, 2, 3}), 0);
    ASSERT_NE(driver->EventBuffer, nullptr);
    const uint32_t blocks = kzh_LiveBlocks();

    __atomic_store_n(&driver->Base.Header.RefCount, uint8_t{0}, __ATOMIC_RELEASE);
    uint32_t out = 1;
    EXPECT_EQ(vorn::local::LocalDrvHandler(driver, 0, &out, 0), KZ_ERR_NOTSUPPORTED);
    __atomic_store_n(&driver->Base.Header.RefCount, uint8_t{1}, __ATOMIC_RELEASE);
    EXPECT_NE(driver->EventBuffer, nullptr);
    EXPECT_NE(driver->Base.ShortName, nullptr);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
    EXPECT_EQ(Deliver(driver, {4, 5}), 0) << "the driver still works";
}

// The framework's real destroy is not known either: the default handler
// destroys the record, and what the driver owns beside it (its name and its
// event buffer) stays behind. That is the documented price of a framework
// that gives no destroy code.
TEST_F(UnknownDestroyCodeTest, TheFrameworksDestroyLeavesTheOwnedBlocksBehind) {
    ExpectLeaks();
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    DrvRecord *driver = nullptr;
    ASSERT_EQ(vorn::local::LocalDrvNew(&class_, &driver, 0, 0, "U", 0), 0);
    ASSERT_EQ(Install(vorn::local::AsLocal(driver), NoOp, nullptr), 0);
    ASSERT_EQ(Deliver(vorn::local::AsLocal(driver), {1}), 0);
    EXPECT_EQ(vorn::Release(driver), 0);
    EXPECT_EQ(kzh_LiveObjects(), objects) << "the record is gone";
    EXPECT_EQ(kzh_LiveBlocks(), blocks + 2) << "the name and the event buffer";
}

// The proxy's handlers depend on the code the same way.
TEST_F(UnknownDestroyCodeTest, ProxyHandlersLeaveEveryMessageToTheFramework) {
    DrvRecord *driver = nullptr;
    ASSERT_EQ(vorn::ProxyDrvNew(nullptr, &driver, 0, 5, "P", 0), 0);
    __atomic_store_n(&driver->Header.RefCount, uint8_t{0}, __ATOMIC_RELEASE);
    uint32_t result = 1;
    EXPECT_EQ(vorn::ProxyDrvHandler(driver, 0, &result, 0), KZ_ERR_NOTSUPPORTED);
    __atomic_store_n(&driver->Header.RefCount, uint8_t{1}, __ATOMIC_RELEASE);
    EXPECT_NE(driver->ShortName, nullptr) << "DrvEnd did not run";
    // With the code known again, the ordinary destroy ends it cleanly.
    kzh_SetConfigLevel(21);
    vorn::SysConfigSnapshot();
    EXPECT_EQ(vorn::Release(driver), 0);
}

}  // namespace
