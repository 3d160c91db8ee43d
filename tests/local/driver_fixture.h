// driver_fixture.h - local drivers for tests, made by the class's own DrvNew
// on a class record that only has to lend its TransportName.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "framework/release.h"
#include "local/callback.h"
#include "local/local_driver.h"
#include "plugin/plugin.h"
#include "support/fresh_library.h"
#include "support/kezo_fixture.h"

namespace vorn::testing {

// A copy of a field of a byte-packed record: the assertion macros bind their
// arguments to references, which a misaligned field must not be bound to.
template <typename T>
T Value(T field) {
    return field;
}

// Each test starts as in a process that has just loaded the library: the
// numbering of unnamed drivers starts at "001" and TraceMask is 0, whatever
// an earlier test created or set.
class LocalDriverTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        ReloadLibrary();
        // The destroy handler knows the destroy code only from the snapshot.
        SysConfigSnapshot();
        ASSERT_EQ(SYS_MSG_DESTROY, kzh_DestroyCode());
        class_.TransportName = "";
    }
    void TearDown() override {
        for (DrvRecord *driver : drivers_) Release(driver);
        drivers_.clear();
        KezoTest::TearDown();
    }

    // A new driver released at TearDown, or null (with the failure recorded).
    LocalDrvRecord *NewDriver(const char *name = "T") {
        DrvRecord *driver = nullptr;
        const int32_t status = local::LocalDrvNew(&class_, &driver, 0, 0, name, 0);
        EXPECT_EQ(status, 0) << "DrvNew";
        if (driver != nullptr) drivers_.push_back(driver);
        return local::AsLocal(driver);
    }
    // Gives back a driver made by NewDriver before TearDown does.
    void DropDriver(LocalDrvRecord *driver) {
        for (auto it = drivers_.begin(); it != drivers_.end(); ++it) {
            if (*it == &driver->Base) {
                drivers_.erase(it);
                Release(driver);
                return;
            }
        }
        ADD_FAILURE() << "not a driver of this test";
    }

    static int32_t Install(LocalDrvRecord *driver, VornCallBack fct, void *param) {
        uint8_t form[kInstallFormSize];
        BuildInstallForm(form, fct, param);
        uint32_t room = 0;
        return LocalSysCfg(&driver->Base, sizeof form, form, &room, nullptr);
    }
    static int32_t Deliver(LocalDrvRecord *driver, const std::vector<uint8_t> &event) {
        return vorn_SysCB(&driver->Base, static_cast<uint32_t>(event.size()), event.data());
    }

    ClassRecord class_{};

private:
    std::vector<DrvRecord *> drivers_;
};

}  // namespace vorn::testing
