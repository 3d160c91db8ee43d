// Faults aimed at one module's or one station's calls, and the call log.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/records.h"
#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

class FaultScopeTest : public KezoTest {};

// Makes one allocation and returns its status, so a test can see whether a fault struck. The block
// is freed only on success, so neither outcome leaks.
int32_t AllocateAndFree() {
    void *block = nullptr;
    const int32_t status = MemAlloc(&block, 8);
    if (status == 0) MemFree(block, 0);
    return status;
}

TEST_F(FaultScopeTest, OnlyCallsOfTheScopedModuleCount) {
    // This program's calls are in the scope of its own code, not in that of
    // the framework's library.
    const KzFaultScope framework{reinterpret_cast<const void *>(&kzh_FailNth), 0, 0};
    // The address of any function in a module is enough to name that module; here it is one from
    // the framework's library.
    kzh_FailNthScoped(KZ_OP_MEM_ALLOC, 1, KZ_ERR_NOMEMORY, &framework);
    EXPECT_EQ(AllocateAndFree(), 0);
    EXPECT_EQ(kzh_FaultsPending(), 1u) << "a call of another module does not count";
    // The unused fault is still waiting, so it is dropped before the next one is set up and the
    // pending count starts from zero.
    kzh_FaultsClear();

    const KzFaultScope program{reinterpret_cast<const void *>(&AllocateAndFree), 0, 0};
    // Set for the second call: the first allocation passes but is counted, the second fails and
    // uses the fault up.
    kzh_FailNthScoped(KZ_OP_MEM_ALLOC, 2, KZ_ERR_NOMEMORY, &program);
    EXPECT_EQ(AllocateAndFree(), 0);
    EXPECT_EQ(AllocateAndFree(), KZ_ERR_NOMEMORY);
    EXPECT_EQ(kzh_FaultsPending(), 0u);
}

TEST_F(FaultScopeTest, OnlyCallsOnTheScopedStationCount) {
    KzStation *station = kzh_StationCreate(9);
    ASSERT_NE(station, nullptr);
    // With no module address given, the scope is limited by the station number alone.
    const KzFaultScope nine{nullptr, 9, 0};
    kzh_FailNthScoped(KZ_OP_MEM_ALLOC, 1, KZ_ERR_NOMEMORY, &nine);
    EXPECT_EQ(AllocateAndFree(), 0) << "the home station's call";
    // Entering returns the station that was current, which must be entered again before the new
    // one is destroyed.
    KzStation *previous = kzh_Enter(station);
    EXPECT_EQ(AllocateAndFree(), KZ_ERR_NOMEMORY);
    kzh_Enter(previous);
    kzh_StationDestroy(station);
}

TEST_F(FaultScopeTest, OnlyCallsOfTheInjectingThreadCount) {
    const KzFaultScope mine{nullptr, 0, KZ_SCOPE_THIS_THREAD};
    kzh_FailNthScoped(KZ_OP_MEM_ALLOC, 1, KZ_ERR_NOMEMORY, &mine);
    // Starts at -1, so a 0 afterwards proves that the thread ran and its allocation succeeded.
    int32_t other = -1;
    // Joining at once makes it safe to read the result, and fixes the order: the other thread
    // allocates first and must not use up the fault.
    std::thread([&other] { other = AllocateAndFree(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(AllocateAndFree(), KZ_ERR_NOMEMORY);
}

TEST_F(FaultScopeTest, AnAddressInNoModuleInjectsNothing) {
    const KzFaultScope nowhere{reinterpret_cast<const void *>(uintptr_t{16}), 0, 0};
    kzh_FailNthScoped(KZ_OP_MEM_ALLOC, 1, KZ_ERR_NOMEMORY, &nowhere);
    EXPECT_EQ(kzh_FaultsPending(), 0u);
}

TEST_F(FaultScopeTest, TheCallLogKeepsTheOrderTheStationAndTheRecord) {
    void *object = nullptr;
    kzh_CallLogStart(2);
    ASSERT_EQ(obj_Create(&object, 16, nullptr, 0), 0);
    TracePrint(0, "x");
    static_cast<ObjHeader *>(object)->RefCount = 0;
    // The object still has its creator's reference, so the count was set to 0 by hand before this
    // direct delete.
    obj_Delete(object);  // and, inside it, obj_DefaultHandler
    kzh_CallLogStop();
    TracePrint(0, "after the stop");
    // Zeroed, so an entry that the log did not fill shows operation 0.
    KzCall calls[4] = {};
    // The four are create, print, delete and the default handler. The result counts calls made,
    // not entries kept, so it can exceed the capacity given at the start.
    EXPECT_EQ(kzh_CallLogRead(calls, 4), 4u) << "four calls made, two kept";
    EXPECT_EQ(calls[0].Operation, uint32_t{KZ_OP_OBJ_CREATE});
    EXPECT_EQ(calls[0].Node, 1u);
    EXPECT_EQ(calls[1].Operation, uint32_t{KZ_OP_TRACE_PRINT});
    EXPECT_EQ(calls[2].Operation, 0u) << "beyond the capacity nothing is kept";

    // A new start begins an empty log, so the create is entry 0 again and the delete entry 1.
    kzh_CallLogStart(4);
    ASSERT_EQ(obj_Create(&object, 16, nullptr, 0), 0);
    static_cast<ObjHeader *>(object)->RefCount = 0;
    obj_Delete(object);
    kzh_CallLogStop();
    ASSERT_GE(kzh_CallLogRead(calls, 4), 2u);
    EXPECT_EQ(calls[1].Operation, uint32_t{KZ_OP_OBJ_DELETE});
    // The object is gone by now; its address is only compared, never followed.
    EXPECT_EQ(calls[1].Subject, object);
}

}  // namespace
