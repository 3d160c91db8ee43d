// Plug-in start and stop: nesting, failing starts, the system constants a
// start copies, and the forced stop at unload.
#include <gtest/gtest.h>

#include <string>

#include "framework/release.h"
#include "local/fault_loop.h"
#include "local/local_class.h"
#include "local/local_driver.h"
#include "plugin/library_proxy.h"
#include "plugin/plugin.h"
#include "support/kezo_fixture.h"

namespace {

using vorn::LibraryNotify;
using vorn::LibraryReason;
using vorn::testing::FailEachCall;
using vorn::testing::FaultCase;

// Each test starts as in a process that has just loaded the plug-in: the
// unload and load notifications run first, so that the start lock is fresh
// and no system constant is copied yet (the copies outlast every stop, and
// an earlier test's start has taken them). The stand-in's ConfigLevel goes
// back to its default after each test, whether it ended or failed.
class PluginTest : public vorn::testing::KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        LibraryNotify(LibraryReason::ProcessDetach);
        LibraryNotify(LibraryReason::ProcessAttach);
        kzh_CallCountsReset();
    }
    void TearDown() override {
        kzh_SetConfigLevel(21);
        KezoTest::TearDown();
    }
    static bool Registered() {
        return kzh_ClassCount("VORN") == 2 && kzh_ErrBaseRegistered("VORN") != 0;
    }
    static bool NothingRegistered() {
        return kzh_ClassCount("VORN") == 0 && kzh_ErrBaseRegistered("VORN") == 0;
    }
};

// The start count goes 1, 2, 1, 0 here, and only the steps from 0 to 1 and from 1 to 0 reach the
// framework. The call counters are never reset in between, so an unchanged total proves that a
// step did nothing.
TEST_F(PluginTest, OnlyTheFirstStartAndTheLastStopAct) {
    ASSERT_EQ(usercfg_Start(0), 0);
    EXPECT_TRUE(Registered());
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_REGISTER), 2u);
    EXPECT_EQ(vorn::SYS_MSG_DESTROY, kzh_DestroyCode());

    ClearTrace();
    EXPECT_EQ(usercfg_Start(0), 0);
    EXPECT_EQ(Trace(), "-USERDLL.Start : Already started\n");
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_REGISTER), 2u) << "the second start registers nothing";
    EXPECT_EQ(kzh_CallCount(KZ_OP_SYS_CONFIG_GET), 1u) << "nor takes a snapshot";

    EXPECT_EQ(usercfg_End(0), 0);
    EXPECT_TRUE(Registered()) << "still started by the first start";
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 0u);

    EXPECT_EQ(usercfg_End(0), 0);
    EXPECT_TRUE(NothingRegistered());
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 2u);

    // The count has to stay at 0 on a surplus stop. If it dropped below, the start that follows
    // would not be taken for a first start and would register nothing.
    EXPECT_EQ(usercfg_End(0), 0) << "one stop too many";
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 2u);

    ASSERT_EQ(usercfg_Start(0), 0) << "a later start runs the whole start again";
    EXPECT_TRUE(Registered());
    // One snapshot for each start that acted: the first one and this one. The nested start added
    // none.
    EXPECT_EQ(kzh_CallCount(KZ_OP_SYS_CONFIG_GET), 2u);
    EXPECT_EQ(usercfg_End(0), 0);
}

TEST_F(PluginTest, EndWithoutStartDoesNothing) {
    ClearTrace();
    EXPECT_EQ(usercfg_End(0), 0);
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 0u);
    EXPECT_EQ(kzh_CallCount(KZ_OP_ERRBASE_REMOVE), 0u);
    EXPECT_EQ(Trace(), "");
}

TEST_F(PluginTest, FailingLocalClassRegisterStopsTheStart) {
    // The local class record is the first object a start creates.
    kzh_FailNth(KZ_OP_OBJ_CREATE, 1, KZ_ERR_NOMEMORY);
    ClearTrace();
    EXPECT_EQ(usercfg_Start(0), KZ_ERR_NOMEMORY);
    // The trace prints the status in decimal, and 10003 is the KZ_ERR_NOMEMORY set up above.
    EXPECT_NE(Trace().find("-USERDLL.Start : Error 10003\n"), std::string::npos) << Trace();
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_REGISTER), 0u) << "the proxy class is never registered";
    EXPECT_TRUE(NothingRegistered());
    // A failed start must leave the count at 0. Had it counted, this stop would try to unregister
    // classes that were never registered, and the next start would only report that it had already
    // started.
    EXPECT_EQ(usercfg_End(0), 0);
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 0u) << "the failed start counted for nothing";
    ASSERT_EQ(usercfg_Start(0), 0) << "the next start tries everything again";
    EXPECT_TRUE(Registered());
    EXPECT_EQ(usercfg_End(0), 0);
}

// The second cls_Register of a start is the proxy class, so by then the local class is registered
// and VORN:X may exist. The start has to take this back itself, because no stop will follow a
// start that failed.
TEST_F(PluginTest, FailingProxyClassRegisterUndoesTheLocalClass) {
    // The baseline is read before the start, so a class record or driver left over from the
    // rollback shows up as a higher number at the end.
    const uint32_t objects = kzh_LiveObjects();
    kzh_FailNth(KZ_OP_CLS_REGISTER, 2, KZ_ERR_EXISTS);
    ClearTrace();
    EXPECT_EQ(usercfg_Start(0), KZ_ERR_EXISTS);
    EXPECT_NE(Trace().find("-USERDLL.Start : Error 10011\n"), std::string::npos) << Trace();
    EXPECT_TRUE(NothingRegistered());
    EXPECT_EQ(vorn::local::LocalClass(), nullptr);
    EXPECT_EQ(kzh_LiveObjects(), objects);
}

// The start lock is the first mutex that either call takes, so failing the next take hits it. A
// refused call must leave the start count alone: after the refused stop the count is still 1,
// which is why the second stop acts.
TEST_F(PluginTest, StartLockNotObtainedChangesNothing) {
    kzh_FailNth(KZ_OP_MUTEX_TAKE, 1, KZ_ERR_TIMEOUT);
    EXPECT_EQ(usercfg_Start(0), KZ_ERR_TIMEOUT);
    EXPECT_TRUE(NothingRegistered());
    ASSERT_EQ(usercfg_Start(0), 0);
    kzh_FailNth(KZ_OP_MUTEX_TAKE, 1, KZ_ERR_TIMEOUT);
    EXPECT_EQ(usercfg_End(0), KZ_ERR_TIMEOUT);
    EXPECT_TRUE(Registered()) << "the stop did not happen";
    EXPECT_EQ(usercfg_End(0), 0);
    EXPECT_TRUE(NothingRegistered());
}

TEST_F(PluginTest, EveryFailingCallOfTheStartIsReturnedAndLeavesNothing) {
    const FaultCase faults[] = {
        {KZ_OP_MUTEX_TAKE, KZ_ERR_TIMEOUT, false},  {KZ_OP_SYS_CONFIG_GET, KZ_ERR_FAILED, true},
        {KZ_OP_OBJ_CREATE, KZ_ERR_NOMEMORY, false}, {KZ_OP_MEM_ALLOC, KZ_ERR_NOMEMORY, false},
        {KZ_OP_MUTEX_INIT, KZ_ERR_PARAM, false},    {KZ_OP_CLS_REGISTER, KZ_ERR_EXISTS, false},
        {KZ_OP_ERRBASE_ADD, KZ_ERR_EXISTS, true},   {KZ_OP_PROFILE_READ, KZ_ERR_NOTFOUND, true},
        {KZ_OP_TRACE_PRINT, KZ_ERR_FAILED, true},
    };
    for (const FaultCase &c : faults) {
        // The first lambda is the start under test, the second receives its status. Each round has
        // to end with nothing registered, or the next start would merely nest and never reach the
        // call that is meant to fail.
        FailEachCall(
            c,
            [&] {
                ClearTrace();
                return usercfg_Start(0);
            },
            [&](int32_t status, bool) {
                // The error line is expected exactly when the start failed after it had obtained
                // its lock. A start that succeeds in spite of a fault must not print one.
                const std::string error = "-USERDLL.Start : Error " + std::to_string(status) + "\n";
                const bool printed = Trace().find(error) != std::string::npos;
                // When the start lock is refused nothing at all happens.
                EXPECT_EQ(printed, status != 0 && c.op != KZ_OP_MUTEX_TAKE) << Trace();
                // A failed start has already undone itself, so it is not stopped here. Only a
                // start that returned 0 needs the matching stop below.
                if (status != 0) {
                    EXPECT_TRUE(NothingRegistered());
                    return;
                }
                EXPECT_EQ(kzh_ClassCount("VORN"), 2u);
                EXPECT_EQ(usercfg_End(0), 0);
                EXPECT_TRUE(NothingRegistered());
            });
    }
}

TEST_F(PluginTest, ConfigLevelDecidesWhichConstantsAreCopied) {
    // What the framework reports when it offers every constant.
    SysConfigRecord reference{};
    reference.RecordSize = SYS_CONFIG_RECORD_SIZE;
    kzh_SetConfigLevel(21);
    ASSERT_EQ(sys_ConfigGet(&reference), 0);
    const auto word = [&](uint32_t offset) { return reference.Words[(offset - 8) / 4]; };
    const uint32_t first_group = SYS_CONFIG_DESTROY_OFFSET;
    const uint32_t second_group[] = {88, 120, 168, 196, 208, 260, 328};
    ASSERT_EQ(word(first_group), kzh_DestroyCode());
    for (uint32_t offset : second_group) ASSERT_NE(word(offset), 0u) << "offset " << offset;

    struct Case {
        uint32_t level;
        bool first;   // the first group holds the framework's values afterwards
        bool second;  // the second group does
    };
    // In this order: a level 0 snapshot changes nothing, not even back to 0.
    const Case cases[] = {{0, false, false}, {20, true, false}, {21, true, true}, {0, true, true}};
    EXPECT_EQ(vorn::SYS_MSG_DESTROY, 0u) << "0 until the first snapshot";
    for (const Case &c : cases) {
        SCOPED_TRACE("ConfigLevel " + std::to_string(c.level));
        kzh_SetConfigLevel(c.level);
        vorn::SysConfigSnapshot();
        EXPECT_EQ(vorn::SYS_MSG_DESTROY, c.first ? kzh_DestroyCode() : 0u);
        EXPECT_EQ(vorn::SysConfigCopy(first_group), c.first ? word(first_group) : 0u);
        EXPECT_EQ(vorn::SysConfigCopy(12), c.first ? word(12) : 0u);
        EXPECT_EQ(vorn::SysConfigCopy(36), c.first ? word(36) : 0u);
        for (uint32_t offset : second_group) {
            EXPECT_EQ(vorn::SysConfigCopy(offset), c.second ? word(offset) : 0u) << offset;
        }
        EXPECT_EQ(vorn::SysConfigCopy(40), 0u) << "between the groups nothing is copied";
        EXPECT_EQ(vorn::SysConfigCopy(332), 0u);
    }
}

TEST_F(PluginTest, StartAtConfigLevel20TakesTheDestroyCode) {
    kzh_SetConfigLevel(20);
    ASSERT_EQ(usercfg_Start(0), 0);
    EXPECT_EQ(vorn::SYS_MSG_DESTROY, kzh_DestroyCode());
    EXPECT_EQ(usercfg_End(0), 0);
}

// A detach does not count down: with three starts outstanding it still makes 2 cls_Unregister
// calls, one for each class, and with none outstanding it makes 0.
TEST_F(PluginTest, UnloadStopsOnceHoweverManyStartsAreOutstanding) {
    struct Case {
        int starts;
        uint64_t unregisters;
    };
    for (const Case c : {Case{3, 2}, Case{1, 2}, Case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.starts) + " starts");
        for (int i = 0; i < c.starts; ++i) ASSERT_EQ(usercfg_Start(0), 0);
        // Reset after the starts, so that only the calls of the detach are counted.
        kzh_CallCountsReset();
        EXPECT_EQ(LibraryNotify(LibraryReason::ProcessDetach), 0);
        EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), c.unregisters);
        EXPECT_TRUE(NothingRegistered());
        // The attach readies the start lock again, which the starts of the next case depend on.
        EXPECT_EQ(LibraryNotify(LibraryReason::ProcessAttach), 0);
    }
}

// The numbers of the unnamed drivers and the trace mask are 0 at load and
// outlast every driver; the load notification puts them back, so that a
// library loaded again numbers its unnamed drivers from "001" again.
TEST_F(PluginTest, LoadNotificationNumbersUnnamedDriversFromOneAndClearsTheMask) {
    ClassRecord local_class{};
    local_class.TransportName = "";
    // The full names of a new unnamed local driver and a new unnamed proxy.
    const auto next_unnamed = [&] {
        vorn::SysConfigSnapshot();  // the destroy code, so that both go whole
        DrvRecord *local = nullptr;
        DrvRecord *proxy = nullptr;
        EXPECT_EQ(vorn::local::LocalDrvNew(&local_class, &local, 0, 0, nullptr, 0), 0);
        EXPECT_EQ(vorn::ProxyDrvNew(nullptr, &proxy, 0, 5, nullptr, 0), 0);
        std::string names;
        for (DrvRecord *driver : {local, proxy}) {
            if (driver == nullptr) continue;
            names += std::string(names.empty() ? "" : " ") + driver->FullName;
            vorn::Release(driver);
        }
        return names;
    };
    EXPECT_EQ(next_unnamed(), "VORN:001 VORN:001");
    EXPECT_EQ(next_unnamed(), "VORN:002 VORN:002");
    vorn::TraceMask = 7;
    EXPECT_EQ(LibraryNotify(LibraryReason::ProcessDetach), 0);
    EXPECT_EQ(LibraryNotify(LibraryReason::ProcessAttach), 0);
    EXPECT_EQ(vorn::TraceMask, 0u);
    EXPECT_EQ(next_unnamed(), "VORN:001 VORN:001");
}

// A thread may come or go while another one holds the start lock, so these two reasons must
// neither set up, delete nor take a mutex.
TEST_F(PluginTest, ThreadNotificationsTouchNothing) {
    kzh_CallCountsReset();
    EXPECT_EQ(LibraryNotify(LibraryReason::ThreadAttach), 0);
    EXPECT_EQ(LibraryNotify(LibraryReason::ThreadDetach), 0);
    for (uint32_t op : {KZ_OP_MUTEX_INIT, KZ_OP_MUTEX_DELETE, KZ_OP_MUTEX_TAKE}) {
        EXPECT_EQ(kzh_CallCount(op), 0u) << op;
    }
}

}  // namespace
