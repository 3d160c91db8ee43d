// The demo card's script must be a valid T=0 exchange: a mistake in it shows
// as a failing demo far from its cause, so its structure is checked here.
#include <gtest/gtest.h>

#include "demo_card.h"

namespace vorn::tool {
namespace {

// Checks that bytes are a sequence of BER-TLV objects whose lengths add up,
// descending into constructed ones; one-byte tags, or two when the first
// byte's low bits are all set.
bool WellFormedTlv(const uint8_t *bytes, size_t length) {
    size_t at = 0;
    while (at < length) {
        const bool constructed = (bytes[at] & 0x20) != 0;
        size_t tag_length = (bytes[at] & 0x1F) == 0x1F ? 2 : 1;
        if (at + tag_length + 1 > length) return false;
        const size_t value_length = bytes[at + tag_length];
        const size_t value_at = at + tag_length + 1;
        if (value_length > 0x7F || value_at + value_length > length) return false;
        if (constructed && !WellFormedTlv(bytes + value_at, value_length)) return false;
        at = value_at + value_length;
    }
    return true;
}

TEST(DemoCard, EveryCommandIsAValidTpduWithItsAnswer) {
    for (const DemoCommand &command : DemoCommands()) {
        SCOPED_TRACE(command.name);
        ASSERT_GE(command.tpdu.size(), 5u);
        const size_t p3 = command.tpdu[4];
        if (command.HasCommandData()) {
            // T=0 carries Lc in P3, and cannot return data on such a command.
            EXPECT_EQ(command.tpdu.size() - 5, p3);
            EXPECT_TRUE(command.response.empty());
        } else if (!command.response.empty()) {
            EXPECT_EQ(command.response.size(), p3 == 0 ? 256u : p3);
            EXPECT_TRUE(WellFormedTlv(command.response.data(), command.response.size()));
        }
        EXPECT_EQ(FindDemoCommand(command.tpdu.data()), &command);
    }
}

TEST(DemoCard, SelectAnnouncesExactlyWhatGetResponseReturns) {
    const auto &commands = DemoCommands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].sw >> 8, 0x61);
    EXPECT_EQ(commands[0].sw & 0xFF, commands[1].tpdu[4]);
    EXPECT_EQ(commands[1].tpdu[1], 0xC0);
}

TEST(DemoCard, AtrLengthFollowsItsStructure) {
    const auto &atr = DemoAtr();
    ASSERT_GE(atr.size(), 2u);
    // T0 announces TA1..TD1 in its high nibble and the historical bytes in
    // its low one; TD1 0x00 offers T=0 only, so there is no TCK.
    const uint8_t y1 = atr[1] >> 4;
    const size_t interface_bytes = static_cast<size_t>(__builtin_popcount(y1));
    EXPECT_EQ(atr.size(), 2 + interface_bytes + (atr[1] & 0x0F));
    EXPECT_LE(atr.size(), 33u);
}

TEST(DemoCard, PpsCheckByteMakesTheRequestXorToZero) {
    uint8_t check = 0;
    for (uint8_t b : DemoPps()) check ^= b;
    EXPECT_EQ(check, 0);
}

}  // namespace
}  // namespace vorn::tool
