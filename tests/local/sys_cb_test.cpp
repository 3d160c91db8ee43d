// Event delivery on a local driver: the buffer a driver keeps for its events,
// what the callback receives, and the trace lines of every failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local/driver_fixture.h"

namespace {

using vorn::testing::LocalDriverTest;
using vorn::testing::Value;

// What the recording callback saw, per call.
struct Seen {
    DrvRecord *driver;
    const uint8_t *data;
    // A copy taken during the call, because the driver may replace its buffer at a later event.
    // The data pointer above is kept only to compare addresses.
    std::vector<uint8_t> bytes;
    void *param;
};
// Callbacks are plain functions without state of their own, so what they saw goes into globals,
// which SetUp empties before each test.
std::vector<Seen> g_seen;
// The status that Recording returns. Its address also serves as a recognisable callback parameter.
int32_t g_result = 0;

int32_t Recording(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param) {
    g_seen.push_back({driver, data, std::vector<uint8_t>(data, data + length), param});
    return g_result;
}

// The bytes run 1, 8, 15 and so on, modulo 256. Since 7 is odd, the pattern repeats only after 256
// bytes, so a copy that is shifted or cut short does not compare equal.
std::vector<uint8_t> Event(uint32_t length) {
    std::vector<uint8_t> event(length);
    for (uint32_t i = 0; i < length; ++i) event[i] = static_cast<uint8_t>(i * 7 + 1);
    return event;
}

class DeliveryTest : public LocalDriverTest {
protected:
    void SetUp() override {
        LocalDriverTest::SetUp();
        g_seen.clear();
        g_result = 0;
    }
};

// A buffer that is too small is replaced by one of (length / 1024 + 1) * 1024 bytes: 100 gives
// 1024, 1025 gives 2048 and 3073 gives 4096. A first event of exactly 1024 therefore gets 2048,
// although the same event fits a buffer of 1024 that already exists. Even an empty first event
// allocates 1024.
TEST_F(DeliveryTest, BufferGrowsInStepsOf1024AndIsReplacedOnlyWhenTooSmall) {
    struct Step {
        uint32_t length;
        uint32_t capacity;  // EventBufferSize afterwards
        uint64_t allocs;    // MemAlloc calls of this delivery
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"100, 1024, 1025", {{100, 1024, 1}, {1024, 1024, 0}, {1025, 2048, 1}}},
        {"first event of 1024", {{1024, 2048, 1}}},
        {"first event of 2048", {{2048, 3072, 1}}},
        {"empty event", {{0, 1024, 1}, {0, 1024, 0}}},
        {"never made smaller", {{3000, 3072, 1}, {10, 3072, 0}, {3072, 3072, 0}, {3073, 4096, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalDrvRecord *driver = NewDriver();
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(Install(driver, Recording, &g_result), 0);
        // Taken before the first delivery, so the event buffer is the one block that may be added,
        // however often it is replaced.
        const uint32_t blocks = kzh_LiveBlocks();
        for (const Step &step : c.steps) {
            SCOPED_TRACE("event of " + std::to_string(step.length));
            g_seen.clear();
            const std::vector<uint8_t> event = Event(step.length);
            const uint64_t allocs = kzh_MemAllocCalls();
            EXPECT_EQ(Deliver(driver, event), 0);
            EXPECT_EQ(kzh_MemAllocCalls() - allocs, step.allocs);
            EXPECT_EQ(Value(driver->EventBufferSize), step.capacity);
            EXPECT_EQ(kzh_LiveBlocks(), blocks + 1) << "a replaced buffer is given back";
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].driver, &driver->Base);
            // The pointer is the driver's own buffer and not the caller's array, so a callback
            // must not keep it: a later, larger event replaces the buffer.
            EXPECT_EQ(g_seen[0].data, Value(driver->EventBuffer)) << "the callback gets the driver's copy";
            EXPECT_EQ(g_seen[0].bytes, event);
            EXPECT_EQ(g_seen[0].param, &g_result);
        }
        // Each case needs a new driver, since a buffer never shrinks and would carry its size into
        // the next case.
        DropDriver(driver);
    }
}

TEST_F(DeliveryTest, NoAllocationPerEventOnceTheBufferHasItsSize) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    // Recording would store a copy of each of the 100000 events, so a callback that does nothing
    // stands in.
    ASSERT_EQ(Install(driver, [](DrvRecord *, const uint8_t *, uint32_t, void *) { return 0; },
                      nullptr),
              0);
    const std::vector<uint8_t> largest = Event(1000);
    ASSERT_EQ(Deliver(driver, largest), 0);
    const uint64_t allocs = kzh_MemAllocCalls();
    for (uint32_t i = 0; i < 100000; ++i) {
        // The lengths run from 0 to 1000, so they neither read past the source nor exceed the 1024
        // bytes that the first delivery allocated.
        ASSERT_EQ(vorn_SysCB(&driver->Base, i % 1001, largest.data()), 0);
    }
    EXPECT_EQ(kzh_MemAllocCalls(), allocs);
}

TEST_F(DeliveryTest, EmptyEventCallsTheCallbackAndTheDefaultPrintsNothing) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ClearTrace();
    // Null data is accepted with length 0, and the buffer is still allocated before the default
    // callback runs.
    EXPECT_EQ(vorn_SysCB(&driver->Base, 0, nullptr), 0) << "default callback";
    EXPECT_EQ(Value(driver->EventBufferSize), 1024u);
    EXPECT_EQ(Trace(), "");

    ASSERT_EQ(Install(driver, Recording, nullptr), 0);
    EXPECT_EQ(vorn_SysCB(&driver->Base, 0, nullptr), 0);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_TRUE(g_seen[0].bytes.empty());
}

TEST_F(DeliveryTest, WithoutCallbackNothingIsCopiedOrCalled) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(Install(driver, Recording, nullptr), 0);
    // The one-byte form removes the callback, which is a different state from the default callback
    // of a new driver.
    const uint8_t remove[] = {1};
    uint32_t room = 0;
    ASSERT_EQ(vorn::LocalSysCfg(&driver->Base, 1, remove, &room, nullptr), 0);
    // The trace bits are on, so the empty trace below means that nothing was reported and not that
    // tracing was off.
    vorn::TraceMask = 7;
    ClearTrace();
    // Reset after the configuration calls, because SysCfg takes the delivery lock too and would
    // raise the counts.
    kzh_CallCountsReset();
    EXPECT_EQ(Deliver(driver, Event(50)), 0);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(kzh_CallCount(KZ_OP_MEM_ALLOC), 0u);
    EXPECT_EQ(Value(driver->EventBufferSize), 0u);
    EXPECT_EQ(Trace(), "");
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_TAKE), 1u) << "the delivery still takes the lock";
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_GIVE), 1u);
}

// The callback's result and the delivery's status are separate: the 5 goes to the trace under bit
// 0, while the caller gets 0. Mask 6 has bits 1 and 2 but not bit 0, so it stays silent.
TEST_F(DeliveryTest, CallbackErrorIsTracedOnceAndNotReturned) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(Install(driver, Recording, nullptr), 0);
    g_result = 5;
    struct Case {
        uint32_t mask;
        const char *trace;
    };
    for (const Case c : {Case{1, "\nVORN:T.SysCB - CallBackFct error: 5"}, Case{6, ""}}) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        vorn::TraceMask = c.mask;
        ClearTrace();
        EXPECT_EQ(Deliver(driver, Event(3)), 0);
        EXPECT_EQ(Trace(), c.trace);
    }
}

TEST_F(DeliveryTest, FailingFrameworkCallsAreTracedAndReturned) {
    struct Case {
        uint32_t op;
        int32_t status;
        bool called;
        const char *trace;
    };
    // A failed take or allocation ends the delivery before the callback and prints two lines, one
    // for the step and a closing one with the same status. The give comes after the callback, so
    // the event has been seen by then, and only the closing line is printed.
    const Case cases[] = {
        {KZ_OP_MUTEX_TAKE, KZ_ERR_TIMEOUT, false,
         "\nVORN:T.SysCB - MutexTake error: 10006\nVORN:T.SysCB - CallBackFct error: 10006"},
        {KZ_OP_MEM_ALLOC, KZ_ERR_NOMEMORY, false,
         "\nVORN:T.SysCB - MemAlloc error: 10003\nVORN:T.SysCB - CallBackFct error: 10003"},
        {KZ_OP_MUTEX_GIVE, KZ_ERR_NOTOWNER, true, "\nVORN:T.SysCB - CallBackFct error: 10017"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("operation " + std::to_string(c.op));
        LocalDrvRecord *driver = NewDriver();
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(Install(driver, Recording, nullptr), 0);
        vorn::TraceMask = 1;
        g_seen.clear();
        ClearTrace();
        // Armed after Install, which takes the lock itself and would otherwise use up the failure
        // meant for the delivery.
        kzh_FailNth(c.op, 1, c.status);
        EXPECT_EQ(Deliver(driver, Event(10)), c.status);
        EXPECT_EQ(Trace(), c.trace);
        EXPECT_EQ(g_seen.size(), c.called ? 1u : 0u);
        // Without this give the next delivery on this thread would meet a lock it already holds
        // and be refused like a nested one.
        if (c.op == KZ_OP_MUTEX_GIVE) {
            // The failed give left the lock with this thread.
            ASSERT_EQ(MutexGive(&driver->DeliveryLock), 0);
        }
        g_seen.clear();
        EXPECT_EQ(Deliver(driver, Event(10)), 0) << "the next delivery works again";
        EXPECT_EQ(g_seen.size(), 1u);
        DropDriver(driver);
    }
}

int32_t g_nested_status = 0;
// The inner status leaves through the global, because returning it would make the outer delivery
// trace a callback error as well.
int32_t DeliverToOwnDriver(DrvRecord *driver, const uint8_t *, uint32_t, void *) {
    const uint8_t nested[] = {9};
    g_nested_status = vorn_SysCB(driver, sizeof nested, nested);
    return 0;
}

TEST_F(DeliveryTest, DeliveryFromInsideItsOwnCallbackIsRefusedNotAwaited) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(Install(driver, DeliverToOwnDriver, nullptr), 0);
    vorn::TraceMask = 1;
    ClearTrace();
    g_nested_status = 0;
    EXPECT_EQ(Deliver(driver, Event(2)), 0);
    EXPECT_EQ(g_nested_status, KZ_ERR_DEADLOCK);
    // Both lines come from the inner delivery; the outer one has a callback that returned 0 and
    // adds none.
    EXPECT_EQ(Trace(), "\nVORN:T.SysCB - MutexTake error: 10016\nVORN:T.SysCB - CallBackFct error: 10016");
}

TEST_F(DeliveryTest, DestroyGivesBackBufferNameAndLocks) {
    const uint32_t blocks = kzh_LiveBlocks();
    const uint32_t objects = kzh_LiveObjects();
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    // No callback is installed: a new driver has the default one, and that is enough for the
    // buffer to be allocated.
    ASSERT_EQ(Deliver(driver, Event(2000)), 0);
    ASSERT_EQ(kzh_LiveBlocks(), blocks + 2) << "short name and event buffer";
    const uint64_t deletes = kzh_CallCount(KZ_OP_MUTEX_DELETE);
    DropDriver(driver);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE) - deletes, 2u);
}

TEST_F(DeliveryTest, DestroyIsRefusedWhileReferenced) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->Base.Header.RefCount, 1);
    const uint32_t blocks = kzh_LiveBlocks();
    uint32_t out = 0;
    // The handler is called directly with the destroy code while one reference is held. It has to
    // refuse before it frees anything, or the name and the later delivery would fail.
    EXPECT_EQ(vorn::local::LocalDrvHandler(driver, kzh_DestroyCode(), &out, 0), SYS_ERR_INUSE);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
    ASSERT_NE(Value(driver->Base.ShortName), nullptr);
    EXPECT_STREQ(driver->Base.ShortName, "T");
    EXPECT_EQ(Deliver(driver, Event(4)), 0) << "the driver still works";
}

// A callback that drops the last reference of its own driver: the record
// must outlive the delivery that is running the callback.
LocalDrvRecord *g_doomed = nullptr;
// This runs while the delivery still uses the driver's lock and buffer, both of which the destroy
// gives back. Release must therefore return 0 here without ending the record yet.
int32_t ReleaseOwnDriver(DrvRecord *driver, const uint8_t *, uint32_t, void *) {
    EXPECT_EQ(driver, &g_doomed->Base);
    EXPECT_EQ(vorn::Release(driver), 0);
    return 0;
}

TEST_F(DeliveryTest, DriverReleasedInsideItsCallbackIsDestroyedAfterTheDelivery) {
    const uint32_t blocks = kzh_LiveBlocks();
    const uint32_t objects = kzh_LiveObjects();
    DrvRecord *created = nullptr;
    // The callback gives up the only reference, so the test must not release this driver again,
    // and after the delivery it looks only at the counts.
    ASSERT_EQ(vorn::local::LocalDrvNew(&class_, &created, 0, 0, "D", 0), 0);
    g_doomed = vorn::local::AsLocal(created);
    ASSERT_EQ(Install(g_doomed, ReleaseOwnDriver, nullptr), 0);
    vorn::TraceMask = 1;
    ClearTrace();
    EXPECT_EQ(vorn_SysCB(created, 8, Event(8).data()), 0);
    EXPECT_EQ(Trace(), "");
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
}

// A length whose buffer size would wrap past 32 bits is refused before the
// lock, the buffer and the callback are touched.
TEST_F(DeliveryTest, LengthWhoseBufferSizeWrapsIsRefused) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(Install(driver, Recording, nullptr), 0);
    const uint8_t few[4] = {1, 2, 3, 4};
    // 0xFFFFFC00 is the first length that wraps: rounded up to the next step it gives 2^32, which
    // is 0 in 32 bits, whereas 0xFFFFFBFF still gives 0xFFFFFC00. The array has just 4 bytes, so
    // the refusal must also come before any copying.
    for (const uint32_t len : {0xFFFFFC00u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(len);
        const uint64_t allocations = kzh_MemAllocCalls();
        EXPECT_EQ(vorn_SysCB(&driver->Base, len, few), VORN_ERR_PARAM);
        EXPECT_EQ(kzh_MemAllocCalls(), allocations);
        EXPECT_EQ(driver->EventBuffer, nullptr);
        EXPECT_TRUE(g_seen.empty());
    }
    EXPECT_EQ(Deliver(driver, {1, 2}), 0) << "the driver still works";
    EXPECT_EQ(g_seen.size(), 1u);
}

}  // namespace
