// Every framework call that DrvNew and ClassOpen make, failing in turn.
#include <gtest/gtest.h>

#include <string>

#include "local/driver_fixture.h"
#include "local/fault_loop.h"
#include "local/local_class.h"

namespace {

using vorn::testing::FailEachCall;
using vorn::testing::FaultCase;
using vorn::testing::LocalDriverTest;
using vorn::testing::Value;

// The tables name framework operations, and FailEachCall reruns an attempt with the first, second
// and each later call of one operation failing, until a run makes too few calls for the fault to
// fire. Where the last field is false the attempt must return the injected status; where it is
// true it must still succeed. The attempt lambda makes a driver or opens a class. The check lambda
// looks at the result and undoes a success, since live objects and blocks are counted again after
// it.
const FaultCase kDriverFaults[] = {
    {KZ_OP_OBJ_CREATE, KZ_ERR_NOMEMORY, false},
    {KZ_OP_MEM_ALLOC, KZ_ERR_NOMEMORY, false},
    {KZ_OP_MUTEX_INIT, KZ_ERR_PARAM, false},
    {KZ_OP_PROFILE_READ, KZ_ERR_NOTFOUND, true},
    {KZ_OP_TRACE_PRINT, KZ_ERR_FAILED, true},
};

class DriverFaultTest : public LocalDriverTest {};

TEST_F(DriverFaultTest, EveryFailingCallOfDrvNewIsReturnedAndLeavesNothing) {
    // The cast gives both entries the type const char *, without which the list's type could not
    // be deduced.
    for (const char *name : {"X", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(name != nullptr ? "named" : "unnamed");
        for (const FaultCase &c : kDriverFaults) {
            DrvRecord *driver = nullptr;
            FailEachCall(
                c,
                [&] {
                    // With a non-null start value, a failing DrvNew passes only if it writes null
                    // itself.
                    driver = reinterpret_cast<DrvRecord *>(&class_);  // must be emptied
                    return vorn::local::LocalDrvNew(&class_, &driver, 0, 0, name, 0);
                },
                [&](int32_t status, bool) {
                    if (status != 0) {
                        EXPECT_EQ(driver, nullptr) << "out pointer stays empty";
                        return;
                    }
                    ASSERT_NE(driver, nullptr);
                    vorn::Release(driver);
                });
        }
    }
}

const FaultCase kClassOpenFaults[] = {
    {KZ_OP_OBJ_CREATE, KZ_ERR_NOMEMORY, false}, {KZ_OP_MEM_ALLOC, KZ_ERR_NOMEMORY, false},
    {KZ_OP_MUTEX_INIT, KZ_ERR_PARAM, false},    {KZ_OP_DRV_OPEN, KZ_ERR_EXISTS, false},
    {KZ_OP_PROFILE_READ, KZ_ERR_NOTFOUND, true},
};

TEST_F(DriverFaultTest, EveryFailingCallOfClassOpenIsReportedInItsEndLine) {
    vorn::TraceMask = 2;
    for (const FaultCase &c : kClassOpenFaults) {
        // One record serves all runs of a case, so a successful open is closed again in the check
        // before the next run opens it.
        LocalClassRecord cls{};
        cls.Base.TransportName = "";
        FailEachCall(
            c,
            [&] {
                ClearTrace();
                return vorn::local::LocalClassOpen(&cls, 0, 0);
            },
            [&](int32_t status, bool) {
                // A failed open counts no driver: KZ_ERR_EXISTS from drv_Open gives "End, 0
                // driver(s), Err=10011", a success "End, 1 driver(s), Err=0".
                const std::string end = "-     VORN.ClassOpen: End, " +
                                        std::string(status == 0 ? "1" : "0") +
                                        " driver(s), Err=" + std::to_string(status) + "\n";
                EXPECT_NE(Trace().find(end), std::string::npos) << Trace();
                if (status != 0) {
                    EXPECT_EQ(Value(cls.Driver), nullptr);
                    return;
                }
                ASSERT_NE(Value(cls.Driver), nullptr);
                EXPECT_EQ(vorn::local::LocalClassClose(&cls, 0), 0);
            });
    }
}

}  // namespace
