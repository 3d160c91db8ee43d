// Word conversion and the sizing rules of the message format at their edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "remote/message_format.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

// Calls the conversion, sizing and decoding functions directly on small local buffers, with no
// fixture and no state shared between tests. Refusals are checked by the returned status and also
// by sentinels such as 99 or 0xA5, which show that the caller's memory was not written.
TEST(SwapWord, PutsTheMostSignificantByteFirst) {
    uint32_t word = 0x1234;
    SwapWord(&word);
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 0x12, 0x34}));
    SwapWord(&word);
    EXPECT_EQ(word, 0x1234u);
}

TEST(SwapCfgBlock, ConvertsExactlyFifteenWords) {
    // The sixteenth word is a guard behind the block and must keep its host-order value 16.
    uint32_t block[16];
    for (uint32_t i = 0; i < 16; ++i) block[i] = i + 1;
    SwapCfgBlock(block);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(wire::GetBe32(reinterpret_cast<uint8_t *>(block + i)), i + 1);
    EXPECT_EQ(block[15], 16u);
}

TEST(WireWords, BoundedAccessRefusesWordsReachingBeyondTheLength) {
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t value = 99;
    EXPECT_TRUE(wire::ReadBe32(buffer, 8, 4, &value));
    EXPECT_EQ(value, 0x05060708u);
    value = 99;
    EXPECT_FALSE(wire::ReadBe32(buffer, 8, 5, &value));
    // Adding 4 to this offset wraps to 2, so a check written as offset + 4 <= length would wrongly
    // accept it.
    EXPECT_FALSE(wire::ReadBe32(buffer, 8, UINT64_MAX - 1, &value));
    EXPECT_EQ(value, 99u);
    EXPECT_FALSE(wire::WriteBe32(buffer, 7, 4, 0));
    EXPECT_EQ(buffer[4], 5);
}

TEST(MessageOpenSize, FollowsEachTypesRuleIncludingOverflow) {
    struct Case {
        std::string name;
        uint8_t type;
        uint32_t data_len, reply_room, expected;
    };
    // SysCfg takes 20 bytes plus the larger of data and room, so 10 and 100 give 120. When the sum
    // wraps, only the fixed part is left, hence 20. ATRGet adds its room to 16: 0xFFFFFFEF just
    // reaches 0xFFFFFFFF, and one more falls back to 16.
    const std::vector<Case> cases = {
        {"SysCfg, data larger", 1, 10, 0, 30},
        {"SysCfg, room larger", 1, 10, 100, 120},
        {"SysCfg, data sum wraps", 1, 0xFFFFFFF0, 0, 20},
        {"SysCB", 2, 3, 999, 15},
        {"ATRSet", 3, 2, 999, 18},
        {"ATRGet, room 0", 4, 999, 0, 16},
        {"ATRGet, largest room that fits", 4, 0, 0xFFFFFFEF, 0xFFFFFFFF},
        {"ATRGet, room sum overflows", 4, 0, 0xFFFFFFF0, 16},
        {"DataPut", 5, 1, 0, 17},
        {"BlockPut", 7, 0, 0, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageOpenSize(FormatOf(c.type), c.data_len, c.reply_room), c.expected);
    }
}

TEST(ExchangeReply, ShortRepliesLeaveTheCallersAreaUntouched) {
    uint8_t buffer[kExchangeBufferSize] = {};
    uint8_t out[128];
    std::memset(out, 0xA5, sizeof out);
    // The lengths 127 and 63 are each one byte short of the block expected for their type.
    EXPECT_EQ(DecodeExchangeReply(FormatOf(9), buffer, sizeof buffer, 127, out), ST_TOO_SMALL);
    EXPECT_EQ(DecodeExchangeReply(FormatOf(11), buffer, sizeof buffer, 63, out), ST_TOO_SMALL);
    // A buffer too small to hold the block is refused even if the length says otherwise.
    EXPECT_EQ(DecodeExchangeReply(FormatOf(9), buffer, 64, 128, out), ST_TOO_SMALL);
    for (uint8_t b : out) ASSERT_EQ(b, 0xA5);
    EXPECT_EQ(DecodeExchangeReply(FormatOf(8), buffer, sizeof buffer, 0, nullptr), 0);
}

}  // namespace
}  // namespace vorn
