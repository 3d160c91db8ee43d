// A stop that the framework refuses part of, and a stop or unload that meets
// a delivery still running on another thread: nothing is freed that a live
// driver or a running callback still uses, the failure is reported, and a
// later stop completes once the framework or the callback lets it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/release.h"
#include "local/callback.h"
#include "local/local_class.h"
#include "support/kezo_fixture.h"

namespace {

class StopFaultTest : public vorn::testing::KezoTest {
protected:
    static bool FullyStarted() {
        return kzh_ClassCount("VORN") == 2 && kzh_ErrBaseRegistered("VORN") != 0 &&
               kzh_DriverOpen("VORN:X") != 0;
    }
    static bool NothingLeft() {
        return kzh_ClassCount("VORN") == 0 && kzh_ErrBaseRegistered("VORN") == 0 &&
               kzh_DriverOpen("VORN:X") == 0 && vorn::local::LocalClass() == nullptr;
    }
};

struct RefusedStop {
    const char *what;
    uint32_t op;
    uint32_t n;  // which call of the stop fails
};

// The stop unregisters the proxy class (cls_Unregister 1), then the local
// class (cls_Unregister 2), whose Close closes VORN:X (drv_Close 1).
const RefusedStop kRefusedStops[] = {
    {"drv_Close of VORN:X", KZ_OP_DRV_CLOSE, 1},
    {"cls_Unregister of the local class", KZ_OP_CLS_UNREGISTER, 2},
    {"cls_Unregister of the proxy class", KZ_OP_CLS_UNREGISTER, 1},
};

TEST_F(StopFaultTest, RefusedStepKeepsThePluginStartedUntilALaterStopSucceeds) {
    for (const RefusedStop &c : kRefusedStops) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(usercfg_Start(0), 0);
        const LocalClassRecord *cls = vorn::local::LocalClass();
        ASSERT_NE(cls, nullptr);

        kzh_FailNth(c.op, c.n, KZ_ERR_FAILED);
        ClearTrace();
        EXPECT_EQ(usercfg_End(0), KZ_ERR_FAILED) << "the failure is reported";
        EXPECT_NE(Trace().find("-USERDLL.End : Error 10001\n"), std::string::npos) << Trace();
        EXPECT_EQ(kzh_FaultsPending(), 0u);
        EXPECT_TRUE(kzh_DriverOpen("VORN:X"));
        ASSERT_EQ(vorn::local::LocalClass(), cls) << "the class record is kept";
        if (cls->Driver != nullptr) {
            // Read through the record: under ASan a freed class would show here.
            EXPECT_EQ(cls->Driver->Class, &cls->Base);
        }
        EXPECT_TRUE(kzh_ErrBaseRegistered("VORN")) << "still started: the error base stays";

        EXPECT_EQ(usercfg_End(0), 0) << "the start count went back to 1: this stop acts";
        EXPECT_TRUE(NothingLeft());
        ASSERT_EQ(usercfg_Start(0), 0) << "and a start works again";
        EXPECT_TRUE(FullyStarted());
        EXPECT_EQ(usercfg_End(0), 0);
        EXPECT_TRUE(NothingLeft());
    }
}

// A callback that signals when it runs and returns only when told to.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<bool> returned{false};
    std::chrono::milliseconds hold{0};  // with open unset: how long it runs
};

int32_t HeldCallBack(DrvRecord *, const uint8_t *, uint32_t, void *param) {
    auto *gate = static_cast<Gate *>(param);
    gate->entered = true;
    const auto until = std::chrono::steady_clock::now() + gate->hold;
    while (!gate->open && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate->returned = true;
    return 0;
}

using SysCfgFn = int32_t (*)(DrvRecord *, uint32_t, const uint8_t *, uint32_t *, uint8_t *);
using SysCBFn = int32_t (*)(DrvRecord *, uint32_t, const uint8_t *);

// Installs the gate's callback on VORN:X and starts one delivery to it on a
// thread of its own; returns once the callback runs. The caller's reference
// on VORN:X is dropped again before the stop, as an application's would be.
std::thread DeliverHeld(Gate &gate, SysCfgFn sys_cfg, SysCBFn sys_cb) {
    DrvRecord *driver = nullptr;
    EXPECT_EQ(drv_Find("VORN:X", 0, &driver, 0), 0);
    uint8_t form[vorn::kInstallFormSize];
    vorn::BuildInstallForm(form, HeldCallBack, &gate);
    uint32_t reply_length = 0;
    EXPECT_EQ(sys_cfg(driver, sizeof form, form, &reply_length, nullptr), 0);
    std::thread delivery([driver, sys_cb] {
        const uint8_t event[] = {0x9F, 0x00, 0x00};
        EXPECT_EQ(sys_cb(driver, sizeof event, event), 0);
    });
    while (!gate.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The delivery holds the driver's lock, not a reference.
    __atomic_sub_fetch(&driver->Header.RefCount, 1, __ATOMIC_ACQ_REL);
    return delivery;
}

TEST_F(StopFaultTest, StopWaitsForADeliveryOnAnotherThread) {
    ASSERT_EQ(usercfg_Start(0), 0);
    Gate gate;
    gate.hold = std::chrono::milliseconds(300);
    std::thread delivery = DeliverHeld(gate, vorn_SysCfg, vorn_SysCB);
    EXPECT_EQ(usercfg_End(0), 0);
    EXPECT_TRUE(gate.returned) << "the stop completed while the callback still ran";
    delivery.join();
    EXPECT_TRUE(NothingLeft());
}

TEST_F(StopFaultTest, StopRefusesWhileADeliveryOutlastsTheTimeOut) {
    ASSERT_EQ(usercfg_Start(0), 0);
    Gate gate;
    gate.hold = std::chrono::hours(1);
    std::thread delivery = DeliverHeld(gate, vorn_SysCfg, vorn_SysCB);
    EXPECT_EQ(usercfg_End(0), SYS_ERR_INUSE);
    EXPECT_FALSE(gate.returned);
    EXPECT_TRUE(FullyStarted()) << "a refused stop changes nothing";
    gate.open = true;
    delivery.join();
    EXPECT_EQ(usercfg_End(0), 0) << "the stop succeeds once the callback has returned";
    EXPECT_TRUE(NothingLeft());
}

// Unloading the plug-in while its callback runs longer than any time-out:
// the code stays mapped until the callback has returned into it.
TEST_F(StopFaultTest, UnloadWaitsForADeliveryOnAnotherThread) {
    void *plugin = nullptr;
    ASSERT_EQ(kzh_PluginLoad(VORN_LIBRARY_PATH, &plugin), 0);
    void *self = dlopen(VORN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << dlerror();
    auto sys_cfg = reinterpret_cast<SysCfgFn>(dlsym(self, "vorn_SysCfg"));
    auto sys_cb = reinterpret_cast<SysCBFn>(dlsym(self, "vorn_SysCB"));
    dlclose(self);
    ASSERT_NE(sys_cfg, nullptr);
    ASSERT_NE(sys_cb, nullptr);

    Gate gate;
    gate.hold = std::chrono::milliseconds(2500);
    std::thread delivery = DeliverHeld(gate, sys_cfg, sys_cb);
    ASSERT_EQ(kzh_PluginUnload(plugin), 0);
    EXPECT_TRUE(gate.returned) << "unloaded under a running callback";
    delivery.join();
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
    EXPECT_FALSE(kzh_DriverOpen("VORN:X"));
}

}  // namespace
