// ATRSet / ATRGet through the library, and what the terminal's reset gets.
#include <gtest/gtest.h>

#include "emulator_session.h"

namespace vorn::testing {
namespace {

using Bytes = std::vector<uint8_t>;

class AtrTest : public EmulatorSession {
protected:
    // Uses EXPECT because gtest's fatal assertions need a function returning void. The buffer has
    // the maximum ATR size, and length comes back as the bytes filled.
    Bytes Get(uint32_t kind) {
        uint8_t buffer[VORNAPF_ATR_MAX];
        uint32_t length = sizeof buffer;
        EXPECT_EQ(vorn_ATRGet(handle_, kind, &length, buffer), 0);
        return {buffer, buffer + length};
    }
    // An empty vector is passed on as length 0, the form that restores the default ATR.
    int32_t Set(uint32_t kind, const Bytes &atr) {
        return vorn_ATRSet(handle_, kind, static_cast<uint32_t>(atr.size()), atr.data());
    }
};

TEST_F(AtrTest, SetThenGetAndResetReturnTheAtrOfEachReset) {
    const Bytes cold = {0x3B, 0x9A, 0x13, 0x00, 'V', 'O', 'R', 'N', '-', 'D', 'E', 'M', 'O', '1'};
    const Bytes warm = {0x3B, 0x02, 0x14, 0x50};
    ASSERT_EQ(Set(VORNAPF_RESET_COLD, cold), 0);
    EXPECT_EQ(Get(VORNAPF_RESET_COLD), cold);
    // Until a warm ATR is set, the warm reset answers with the cold one.
    EXPECT_EQ(Get(VORNAPF_RESET_WARM), cold);
    ASSERT_EQ(Set(VORNAPF_RESET_WARM, warm), 0);
    EXPECT_EQ(Get(VORNAPF_RESET_WARM), warm);

    Bytes atr;
    ASSERT_EQ(ColdReset(&atr), 0);
    EXPECT_EQ(atr, cold);
    uint8_t buffer[VORNAPF_ATR_MAX];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(terminal_->Reset(VORNAPF_RESET_WARM, buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), warm);

    ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_RESET, 2));
    const auto events = Events();
    EXPECT_EQ(events[0].Number(VORNAPF_TAG_RESET_KIND), VORNAPF_RESET_COLD);
    EXPECT_EQ(events[0].Value(VORNAPF_TAG_ATR), cold);
    EXPECT_EQ(events[1].Number(VORNAPF_TAG_RESET_KIND), VORNAPF_RESET_WARM);
    EXPECT_EQ(events[1].Value(VORNAPF_TAG_ATR), warm);
    EXPECT_EQ(InfoWord(VORNAPF_INFO_COLD_RESETS), 1u);
    EXPECT_EQ(InfoWord(VORNAPF_INFO_WARM_RESETS), 1u);
}

TEST_F(AtrTest, LongestAtrAndEmptyAtrRestoringTheDefault) {
    // The limit itself is accepted and comes back whole: the emulator does
    // not interpret the bytes, so a terminal can be tested with any ATR.
    Bytes longest(VORNAPF_ATR_MAX, 0x41);
    longest[0] = 0x3B;
    ASSERT_EQ(Set(VORNAPF_RESET_COLD, longest), 0);
    EXPECT_EQ(Get(VORNAPF_RESET_COLD), longest);
    ASSERT_EQ(Set(VORNAPF_RESET_COLD, {}), 0);
    EXPECT_EQ(Get(VORNAPF_RESET_COLD), (Bytes{0x3B, 0x00}));
}

TEST_F(AtrTest, RefusedValuesChangeNothing) {
    // Nothing has been set in this test, so this is the default ATR, which the warm reset shares.
    const Bytes kept = {0x3B, 0x00};
    const struct {
        const char *name;
        uint32_t kind;
        Bytes atr;
        int32_t status;
    } cases[] = {
        {"34 bytes", VORNAPF_RESET_COLD, Bytes(34, 0x3B), VORNAPF_ERR_ATR_LENGTH},
        {"255 bytes", VORNAPF_RESET_WARM, Bytes(255, 0x3B), VORNAPF_ERR_ATR_LENGTH},
        {"unknown reset kind", 2, {0x3B, 0x00}, VORNAPF_ERR_PARAM},
    };
    // The first row is one byte over the limit of 33. Both kinds are read back after each refusal,
    // so a value stored under the wrong kind would show too.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Set(c.kind, c.atr), c.status);
        EXPECT_EQ(Get(VORNAPF_RESET_COLD), kept);
        EXPECT_EQ(Get(VORNAPF_RESET_WARM), kept);
    }
    uint8_t buffer[VORNAPF_ATR_MAX];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(vorn_ATRGet(handle_, 7, &length, buffer), VORNAPF_ERR_PARAM);
    // The ATR held is two bytes, so room for one must give the too-small status rather than a cut
    // ATR.
    length = 1;  // room for less than the ATR
    EXPECT_EQ(vorn_ATRGet(handle_, VORNAPF_RESET_COLD, &length, buffer), ST_TOO_SMALL);
}

TEST_F(AtrTest, ErrorTextsAreRegisteredForTheApplication) {
    ASSERT_NE(kzh_ErrorText(VORNAPF_ERR_ATR_LENGTH), nullptr);
    EXPECT_STREQ(kzh_ErrorText(VORNAPF_ERR_ATR_LENGTH), "VORNAPF: ATR longer than 33 bytes");
    for (int32_t code = VORNAPF_ERR_BASE; code <= VORNAPF_ERR_LAST; ++code) {
        // Both bounds are exclusive: the codes at either edge of the gap are assigned and still
        // get checked.
        if (code > VORNAPF_ERR_RUNNING && code < VTERM_ERR_TIMEOUT) continue;  // unassigned
        SCOPED_TRACE(code);
        EXPECT_NE(kzh_ErrorText(code), nullptr);
    }
}

}  // namespace
}  // namespace vorn::testing
