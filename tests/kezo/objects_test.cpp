// Framework objects, memory blocks and the system configuration record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/kezo_fixture.h"
#include "test_network.h"

namespace {

using vorn::testing::KezoTest;

// What RecordingHandler has seen, and the status it is to give. An answer of 0 means that it
// passes the call on to the default handler.
struct Received {
    std::vector<uint32_t> codes;
    int32_t answer = 0;
};
// Global because the handler is a plain function that cannot capture. Tests that look at it clear
// it first, as it outlives each of them.
Received g_received;

// Notes the code, then either returns the set answer without touching the object or lets
// obj_DefaultHandler do the real work. With an answer set, the object therefore survives a delete.
int32_t RecordingHandler(void *object, uint32_t code, uint32_t *out, uintptr_t argument) {
    g_received.codes.push_back(code);
    if (out != nullptr) *out = 0xFFFFFFFFu;
    EXPECT_EQ(argument, 0u);
    if (g_received.answer != 0) return g_received.answer;
    return obj_DefaultHandler(object, code, out, argument);
}

class ObjectTest : public KezoTest {};

TEST_F(ObjectTest, ANewObjectIsZeroFilledAlignedAndHoldsOneReference) {
    // Starts at 2 because a size of 1 is refused for want of room for the header. The odd sizes
    // check that alignment to 16 does not depend on the size asked for.
    for (const uint32_t size : {2u, 3u, 17u, 232u, 4096u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const uint32_t before = kzh_LiveObjects();
        void *object = nullptr;
        ASSERT_EQ(obj_Create(&object, size, RecordingHandler, kObjCreateOption), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u);
        auto *bytes = static_cast<uint8_t *>(object);
        auto *header = static_cast<ObjHeader *>(object);
        EXPECT_EQ(header->Flags, kObjFlagFreeOnDestroy);
        EXPECT_EQ(header->RefCount, 1);
        // Starts behind the header, whose flags and count are not zero.
        for (uint32_t i = sizeof(ObjHeader); i < size; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
        EXPECT_EQ(kzh_LiveObjects(), before + 1);
        header->RefCount = 0;
        EXPECT_EQ(obj_Free(object), 0);
        EXPECT_EQ(kzh_LiveObjects(), before);
    }
}

TEST_F(ObjectTest, CreationRefusesBadArguments) {
    // Not null, so that the check below proves that the refused call emptied it.
    void *object = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(obj_Create(nullptr, 16, nullptr, 0), KZ_ERR_PARAM);
    EXPECT_EQ(obj_Create(&object, 1, nullptr, 0), KZ_ERR_PARAM) << "no room for the header";
    EXPECT_EQ(object, nullptr);
}

TEST_F(ObjectTest, DeleteSendsTheDestroyCodeToTheObjectsHandler) {
    g_received = {};
    void *object = nullptr;
    ASSERT_EQ(obj_Create(&object, 32, RecordingHandler, kObjCreateOption), 0);
    // The default handler refuses an object that is still referenced, so the count has to be 0 for
    // the delete to succeed.
    static_cast<ObjHeader *>(object)->RefCount = 0;
    EXPECT_EQ(obj_Delete(object), 0);
    ASSERT_EQ(g_received.codes.size(), 1u);
    EXPECT_EQ(g_received.codes[0], kzh_DestroyCode());
    EXPECT_NE(kzh_DestroyCode(), 0u);
}

TEST_F(ObjectTest, TheHandlersStatusIsDeletesStatus) {
    g_received = {};
    g_received.answer = 12345;
    void *object = nullptr;
    ASSERT_EQ(obj_Create(&object, 32, RecordingHandler, kObjCreateOption), 0);
    // The set answer keeps the default handler out, so the object is still there for the second
    // delete, which frees it.
    EXPECT_EQ(obj_Delete(object), 12345);
    g_received.answer = 0;
    static_cast<ObjHeader *>(object)->RefCount = 0;
    EXPECT_EQ(obj_Delete(object), 0);
}

TEST_F(ObjectTest, TheDefaultHandlerFreesOnlyUnreferencedObjectsThatAskForIt) {
    void *object = nullptr;
    ASSERT_EQ(obj_Create(&object, 32, nullptr, kObjCreateOption), 0);
    auto *header = static_cast<ObjHeader *>(object);
    // Starts at a value other than 0 to show that the handler writes it even when it refuses.
    uint32_t out = 7;
    EXPECT_EQ(obj_DefaultHandler(object, kzh_DestroyCode(), &out, 0), KZ_ERR_INUSE);
    EXPECT_EQ(out, 0u);
    // One past the destroy code serves as a code that the default handler does not handle.
    EXPECT_EQ(obj_DefaultHandler(object, kzh_DestroyCode() + 1, &out, 0), KZ_ERR_NOTSUPPORTED);
    // Counted while the object exists: destroying it with the flag clear must leave the number
    // alone, and the real delete must lower it by one.
    const uint32_t live = kzh_LiveObjects();
    header->RefCount = 0;
    header->Flags = 0;  // its owner keeps the memory
    EXPECT_EQ(obj_DefaultHandler(object, kzh_DestroyCode(), &out, 0), 0);
    EXPECT_EQ(kzh_LiveObjects(), live) << "bit 7 clear: the memory stays";
    // The flag goes back on so that the object, still alive after the destroy above, can be freed
    // for real.
    header->Flags = kObjFlagFreeOnDestroy;
    EXPECT_EQ(obj_Delete(object), 0) << "a null handler means the default handler";
    EXPECT_EQ(kzh_LiveObjects(), live - 1);
}

TEST_F(ObjectTest, DoubleAndForeignFreesAreRefused) {
    void *object = nullptr;
    ASSERT_EQ(obj_Create(&object, 32, nullptr, kObjCreateOption), 0);
    // Succeeds although the count is still 1: unlike the default handler, obj_Free does not ask
    // about references.
    EXPECT_EQ(obj_Free(object), 0);
    EXPECT_EQ(obj_Free(object), KZ_ERR_PARAM);
    EXPECT_EQ(obj_Delete(object), KZ_ERR_PARAM);
    // The pointer passed is aligned to 16 like a real object, so misalignment cannot be the reason
    // for the refusal. The 16 bytes before it belong to the array as well.
    alignas(16) uint8_t foreign[64] = {};
    EXPECT_EQ(obj_Free(foreign + 16), KZ_ERR_PARAM);
    EXPECT_EQ(obj_Free(nullptr), KZ_ERR_PARAM);
    EXPECT_EQ(obj_Delete(nullptr), KZ_ERR_PARAM);
}

// Live blocks are compared with blocks_at_start_ from the fixture rather than with zero, since
// some may exist before the test begins.
class MemoryTest : public KezoTest {};

TEST_F(MemoryTest, BlocksAreCountedAndGivenBack) {
    const uint64_t calls = kzh_MemAllocCalls();
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_EQ(MemAlloc(&a, 10), 0);
    ASSERT_EQ(MemAlloc(&b, 1), 0);
    EXPECT_EQ(kzh_LiveBlocks(), blocks_at_start_ + 2);
    EXPECT_EQ(kzh_MemAllocCalls(), calls + 2);
    std::memset(a, 1, 10);
    EXPECT_EQ(MemFree(a, 10), 0);
    // The block was allocated with size 1, yet a size of 0 is accepted when it is freed.
    EXPECT_EQ(MemFree(b, 0), 0);
    EXPECT_EQ(kzh_LiveBlocks(), blocks_at_start_);
}

TEST_F(MemoryTest, BadArgumentsAreRefused) {
    void *block = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(MemAlloc(&block, 0), KZ_ERR_PARAM);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(MemAlloc(nullptr, 8), KZ_ERR_PARAM);
    EXPECT_EQ(MemFree(nullptr, 0), KZ_ERR_PARAM);
    ASSERT_EQ(MemAlloc(&block, 8), 0);
    EXPECT_EQ(MemFree(block, 0), 0);
    EXPECT_EQ(MemFree(block, 0), KZ_ERR_PARAM) << "a double free is refused";
}

// The level a test sets goes back to the stand-in's default after it,
// whether it ended or failed.
class SysConfigTest : public KezoTest {
protected:
    void TearDown() override {
        kzh_SetConfigLevel(kDefaultConfigLevel);
        KezoTest::TearDown();
    }
    static constexpr uint32_t kDefaultConfigLevel = 21;
};

// Reads by byte offset, for words checked by position instead of by field name. The offset must
// leave 4 bytes before the end of the record.
uint32_t WordAt(const SysConfigRecord &record, uint32_t offset) {
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t *>(&record) + offset, 4);
    return word;
}

TEST_F(SysConfigTest, TheLevelSelectsTheGroupsAndTheDestroyCodeSitsAtOffset16) {
    struct Case {
        uint32_t level;
        bool first;
        bool second;
    };
    // The levels sit on both sides of each threshold: 0 gives no group, 1 and 20 give the first,
    // 21 and 1000 give both.
    for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{20, true, false},
                         Case{21, true, true}, Case{1000, true, true}}) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        kzh_SetConfigLevel(c.level);
        SysConfigRecord record;
        // With this fill, a word that the call does not write reads as non-zero, so the zeros
        // expected below must have been written. The size is set afterwards, as the fill
        // overwrites it.
        std::memset(&record, 0xEE, sizeof record);
        record.RecordSize = SYS_CONFIG_RECORD_SIZE;
        ASSERT_EQ(sys_ConfigGet(&record), 0);
        EXPECT_EQ(record.ConfigLevel, c.level);
        EXPECT_EQ(WordAt(record, SYS_CONFIG_DESTROY_OFFSET), c.first ? kzh_DestroyCode() : 0u);
        EXPECT_EQ(WordAt(record, 12) != 0, c.first);
        EXPECT_EQ(WordAt(record, 36) != 0, c.first);
        // These samples and the zero ones in the next loop bracket the runs of constants: 88 and
        // 120 are set, 84 and 124 beside them are not.
        for (const uint32_t offset : {88u, 120u, 168u, 196u, 208u, 260u, 328u})
            EXPECT_EQ(WordAt(record, offset) != 0, c.second) << "offset " << offset;
        for (const uint32_t offset : {8u, 40u, 84u, 124u, 164u, 200u, 264u, 324u, 332u, 804u})
            EXPECT_EQ(WordAt(record, offset), 0u) << "offset " << offset << " is no constant";
    }
}

TEST_F(SysConfigTest, TheConstantsAreDistinct) {
    SysConfigRecord record{};
    record.RecordSize = SYS_CONFIG_RECORD_SIZE;
    ASSERT_EQ(sys_ConfigGet(&record), 0);
    EXPECT_EQ(record.ConfigLevel, kDefaultConfigLevel) << "the default level carries both groups";
    std::vector<uint32_t> seen;
    for (uint32_t offset = 12; offset < SYS_CONFIG_RECORD_SIZE; offset += 4)
        if (const uint32_t word = WordAt(record, offset)) seen.push_back(word);
    EXPECT_EQ(seen.size(), 7u + 32u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST_F(SysConfigTest, ARecordOfAnotherSizeIsRefusedUntouched) {
    // Nothing, one byte either side of the right size, and twice that size: only an exact match is
    // accepted.
    for (const uint32_t size : {0u, 807u, 809u, 1616u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        SysConfigRecord record{};
        record.RecordSize = size;
        EXPECT_EQ(sys_ConfigGet(&record), KZ_ERR_PARAM);
        // The default level is 21, so a 0 here shows that the refused call did not fill the
        // record.
        EXPECT_EQ(record.ConfigLevel, 0u);
    }
    EXPECT_EQ(sys_ConfigGet(nullptr), KZ_ERR_PARAM);
}

}  // namespace
