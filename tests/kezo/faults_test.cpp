// Fault injection and call counts.
#include <gtest/gtest.h>

#include <vector>

#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

class FaultTest : public KezoTest {};

TEST_F(FaultTest, AFaultFailsItsCallOnceWithoutDoingTheWork) {
    kzh_FailNth(KZ_OP_MEM_ALLOC, 1, KZ_ERR_NOMEMORY);
    EXPECT_EQ(kzh_FaultsPending(), 1u);
    const uint32_t blocks = kzh_LiveBlocks();
    // A marker that no allocation would return, so any write to the pointer by the failed call
    // would show.
    void *block = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(MemAlloc(&block, 16), KZ_ERR_NOMEMORY);
    EXPECT_EQ(block, reinterpret_cast<void *>(0x1)) << "the failed call did nothing at all";
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
    EXPECT_EQ(kzh_FaultsPending(), 0u);
    ASSERT_EQ(MemAlloc(&block, 16), 0) << "the next call works again";
    EXPECT_EQ(MemFree(block, 0), 0);
}

TEST_F(FaultTest, TheNthCallOfTheNamedOperationFails) {
    kzh_FailNth(KZ_OP_OBJ_CREATE, 3, 4242);
    // Starts as nulls, so the create that fails leaves a null and the clean-up loop can skip it.
    void *objects[4] = {};
    std::vector<int32_t> statuses;
    for (void *&object : objects) {
        // Other operations do not advance the fault.
        TracePrint(0, "x");
        statuses.push_back(obj_Create(&object, 16, nullptr, 0));
    }
    // Only the third create fails. The fourth succeeds because a fault is spent once it has fired.
    EXPECT_EQ(statuses, (std::vector<int32_t>{0, 0, 4242, 0}));
    for (void *object : objects)
        if (object != nullptr) obj_Free(object);
}

TEST_F(FaultTest, FaultsOnTheSameCallFireOneAfterTheOther) {
    kzh_FailNth(KZ_OP_TRACE_PRINT, 1, 11);
    kzh_FailNth(KZ_OP_TRACE_PRINT, 1, 12);
    kzh_FailNth(KZ_OP_TRACE_PRINT, 2, 13);
    std::vector<int32_t> statuses;
    for (int i = 0; i < 4; ++i) statuses.push_back(TracePrint(0, "x"));
    // Call 1 meets two due faults and returns 11, the one added first. Call 2 returns 12, which
    // also pushes back the fault set for call 2, so 13 comes from call 3. Call 4 finds nothing
    // left and works.
    EXPECT_EQ(statuses, (std::vector<int32_t>{11, 12, 13, 0}));
}

TEST_F(FaultTest, ClearingDropsPendingFaults) {
    kzh_FailNth(KZ_OP_MUTEX_INIT, 1, 99);
    kzh_FailNth(KZ_OP_MUTEX_INIT, 0, 99);  // no 0-th call: ignored
    kzh_FailNth(KZ_OP_MUTEX_INIT, 1, 0);   // status 0 is no failure: ignored
    EXPECT_EQ(kzh_FaultsPending(), 1u);
    kzh_FaultsClear();
    EXPECT_EQ(kzh_FaultsPending(), 0u);
    KzMutex mutex;
    // The first init after the clearing succeeds, so the dropped fault is really gone and not just
    // missing from the count.
    EXPECT_EQ(MutexInit(&mutex, 0), 0);
    EXPECT_EQ(MutexDelete(&mutex), 0);
}

TEST_F(FaultTest, EveryCallIsCountedFailedOrNot) {
    kzh_CallCountsReset();
    kzh_FailNth(KZ_OP_PROFILE_READ, 1, 5);
    char buffer[8];
    EXPECT_EQ(ProfileRead("KEZO.INI", "A:B", buffer, sizeof buffer, 0, 0, 0), 5);
    // The status does not matter here; this call only adds an unfaulted one, so the count of 2
    // covers both kinds.
    ProfileRead("KEZO.INI", "A:B", buffer, sizeof buffer, 0, 0, 0);
    EXPECT_EQ(kzh_CallCount(KZ_OP_PROFILE_READ), 2u);
    EXPECT_EQ(kzh_CallCount(KZ_OP_MEM_ALLOC), 0u);
    kzh_CallCountsReset();
    EXPECT_EQ(kzh_CallCount(KZ_OP_PROFILE_READ), 0u);
    // A number that names no operation yields 0 instead of an error.
    EXPECT_EQ(kzh_CallCount(99999), 0u);
}

}  // namespace
