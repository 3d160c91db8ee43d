// Framework mutexes on one thread: the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// With a single thread, each refusal follows from the state of the record and its owner, not from
// timing.
class MutexTest : public KezoTest {};

TEST_F(MutexTest, TakeAndGiveOnTheOwningThread) {
    KzMutex mutex;
    ASSERT_EQ(MutexInit(&mutex, 0), 0);
    EXPECT_EQ(MutexTake(&mutex, 0, 2000), 0);
    EXPECT_EQ(MutexTake(&mutex, 0, 2000), KZ_ERR_DEADLOCK) << "not recursive, refused at once";
    EXPECT_EQ(MutexGive(&mutex), 0);
    EXPECT_EQ(MutexGive(&mutex), KZ_ERR_NOTOWNER) << "given twice";
    EXPECT_EQ(MutexTake(&mutex, 0, 0), 0) << "a free mutex is taken even with time-out 0";
    EXPECT_EQ(MutexGive(&mutex), 0);
    EXPECT_EQ(MutexDelete(&mutex), 0);
}

TEST_F(MutexTest, UninitialisedDeletedAndMisalignedRecordsAreRefused) {
    // This record never went through MutexInit, so no call may mistake its zeros for a free mutex.
    KzMutex zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    EXPECT_EQ(MutexTake(&zeroed, 0, 10), KZ_ERR_PARAM);
    EXPECT_EQ(MutexGive(&zeroed), KZ_ERR_PARAM);
    EXPECT_EQ(MutexDelete(&zeroed), KZ_ERR_PARAM);

    KzMutex mutex;
    ASSERT_EQ(MutexInit(&mutex, 0), 0);
    ASSERT_EQ(MutexDelete(&mutex), 0);
    // The record passed MutexInit a moment ago; deleting it must make it as unusable as one never
    // initialised.
    EXPECT_EQ(MutexTake(&mutex, 0, 10), KZ_ERR_PARAM);
    EXPECT_EQ(MutexDelete(&mutex), KZ_ERR_PARAM);

    // The array is aligned to 8, so two bytes in is misaligned for certain; an array without
    // alignas could land there by luck.
    alignas(8) unsigned char storage[16] = {};
    auto *misaligned = reinterpret_cast<KzMutex *>(storage + 2);
    EXPECT_EQ(MutexInit(misaligned, 0), KZ_ERR_PARAM);
    EXPECT_EQ(MutexTake(misaligned, 0, 10), KZ_ERR_PARAM);
    EXPECT_EQ(MutexInit(nullptr, 0), KZ_ERR_PARAM);
    EXPECT_EQ(MutexTake(nullptr, 0, 10), KZ_ERR_PARAM);
}

TEST_F(MutexTest, AMutexHeldByItsOwnerMayBeDeleted) {
    KzMutex mutex;
    ASSERT_EQ(MutexInit(&mutex, 0), 0);
    ASSERT_EQ(MutexTake(&mutex, 0, 2000), 0);
    EXPECT_EQ(MutexDelete(&mutex), 0);
    // KZ_ERR_PARAM rather than KZ_ERR_NOTOWNER: after the delete there is no mutex left to own.
    EXPECT_EQ(MutexGive(&mutex), KZ_ERR_PARAM);
}

}  // namespace
