// Releasing a reference, and the five trace level flags.
#include <gtest/gtest.h>

#include <string>

#include "framework/release.h"
#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// Counts the destroy messages seen by CountingHandler. It is shared by the tests, so each sets it
// to 0 before the release it wants to measure.
int g_destroys = 0;

int32_t CountingHandler(void *object, uint32_t code, uint32_t *out, uintptr_t argument) {
    if (code == kzh_DestroyCode()) {
        ++g_destroys;
        EXPECT_EQ(static_cast<ObjHeader *>(object)->RefCount, 0) << "destroyed while referenced";
    }
    // Every message, the destroy message included, is passed on, so the object still gets its
    // default treatment and counting changes nothing.
    return obj_DefaultHandler(object, code, out, argument);
}

class ReleaseTest : public KezoTest {};

TEST_F(ReleaseTest, DeletesOnlyWhenTheLastReferenceGoes) {
    struct Case {
        uint8_t count;
        int destroys;
        uint8_t left;
    };
    // From 2 one reference is left; from 1 the object goes. A count of 0 must destroy and not wrap
    // to 255, and 255 must drop to 254, which fails if the count is read as a signed byte.
    for (const Case c : {Case{2, 0, 1}, Case{1, 1, 0}, Case{0, 1, 0}, Case{255, 0, 254}}) {
        SCOPED_TRACE("RefCount " + std::to_string(c.count));
        void *object = nullptr;
        ASSERT_EQ(obj_Create(&object, 32, CountingHandler, kObjCreateOption), 0);
        auto *header = static_cast<ObjHeader *>(object);
        ASSERT_EQ(header->RefCount, 1) << "a new object holds its creator's reference";
        header->RefCount = c.count;
        g_destroys = 0;
        EXPECT_EQ(vorn::Release(object), 0);
        EXPECT_EQ(g_destroys, c.destroys);
        // The header may be read only in this branch; in the other cases the object has already
        // been destroyed.
        if (c.destroys == 0) {
            EXPECT_EQ(header->RefCount, c.left);
            // Forces the last reference, so that one more release destroys the object and the case
            // leaves nothing behind.
            header->RefCount = 1;
            EXPECT_EQ(vorn::Release(object), 0);
            EXPECT_EQ(g_destroys, 1);
        }
    }
}

TEST_F(ReleaseTest, ReleaseAndClearEmptiesThePointerAndIgnoresNull) {
    void *object = nullptr;
    ASSERT_EQ(obj_Create(&object, 16, CountingHandler, kObjCreateOption), 0);
    g_destroys = 0;
    vorn::ReleaseAndClear(object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_destroys, 1);
    vorn::ReleaseAndClear(object);  // nothing to release: no call, no crash
    EXPECT_EQ(g_destroys, 1);
}

class TraceLevelTest : public KezoTest {};

TEST_F(TraceLevelTest, EachFlagSelectsItsBitOfTheMask) {
    struct Case {
        uint32_t mask;
        const char *expected;  // one letter per printed line
    };
    // Mask 1 adds E, 2 adds D and 4 adds P, so 7 gives all three. Mask 8 belongs to none of them
    // and prints only A. N must not appear even with every bit set.
    const Case cases[] = {
        {0, "A"}, {1, "AE"}, {2, "AD"}, {4, "AP"}, {7, "AEDP"}, {0xFFFFFFFF, "AEDP"}, {8, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        vorn::TraceMask = c.mask;
        // Trace() is compared as a whole, so the letters of the previous mask have to go first.
        ClearTrace();
        TracePrint(vorn::trace::Always, "A");
        TracePrint(vorn::trace::Never, "N");
        TracePrint(vorn::trace::Errors(), "E");
        TracePrint(vorn::trace::Detail(), "D");
        TracePrint(vorn::trace::Progress(), "P");
        EXPECT_EQ(Trace(), c.expected);
    }
    // The mask is a global and outlives the test, so it is put back to 0 for whatever runs next.
    vorn::TraceMask = 0;
}

}  // namespace
