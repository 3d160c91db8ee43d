// The configuration block and the system information, as the application
// reads them through the library.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator_session.h"
#include "remote/wire.h"

namespace vorn::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using EmulatorCfgTest = EmulatorSession;

// The words stand in the order of the VORNAPF_CFG_ indexes, since the tests below use those to
// change single entries. A new or moved word has to be entered here at the same place.
const std::vector<uint32_t> kDefaults = {0,    3571, 5000, 10, 372, 1,   0, 800,
                                         0x6F00, 0,  0x3F, 1,  0,   256, 0};

TEST_F(EmulatorCfgTest, ReadingGivesTheDocumentedDefaults) { EXPECT_EQ(ReadCfg(), kDefaults); }

TEST_F(EmulatorCfgTest, WrittenWordsComeBackAndTheOthersStay) {
    uint32_t block[VORN_CFG_WORDS];
    // A word holding the keep value is left as it is, so only the six words set below are written.
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    block[VORNAPF_CFG_CLOCK_KHZ] = 4000;
    block[VORNAPF_CFG_VOLTAGE_MV] = 1800;
    block[VORNAPF_CFG_FI] = 512;
    block[VORNAPF_CFG_DI] = 8;
    block[VORNAPF_CFG_TIMEOUT_SW] = 0x6401;
    block[VORNAPF_CFG_SERIAL] = 0xFFFFFFFE;
    ASSERT_EQ(vorn_Cfg(handle_, block), 0);
    // Starting from the defaults makes the comparison cover the untouched words as well as the
    // written ones.
    std::vector<uint32_t> expected = kDefaults;
    expected[VORNAPF_CFG_CLOCK_KHZ] = 4000;
    expected[VORNAPF_CFG_VOLTAGE_MV] = 1800;
    expected[VORNAPF_CFG_FI] = 512;
    expected[VORNAPF_CFG_DI] = 8;
    expected[VORNAPF_CFG_TIMEOUT_SW] = 0x6401;
    expected[VORNAPF_CFG_SERIAL] = 0xFFFFFFFE;
    // The reply is the block as it now stands.
    EXPECT_EQ(std::vector<uint32_t>(std::begin(block), std::end(block)), expected);
    // A separate read shows that the values were stored and not merely echoed in the reply.
    EXPECT_EQ(ReadCfg(), expected);
}

TEST_F(EmulatorCfgTest, OutOfRangeValuesAreRefusedAndNothingChanges) {
    // Many rows sit one step outside a range: 999 and 20001 for the clock, 0 and 256 for WI, 4097
    // for the queue. 0x9000 + 0x10000 is 0x19000, whose low 16 bits look like a plain 9000, so the
    // word has to be judged at its full width.
    const struct {
        uint32_t index;
        uint32_t value;
    } cases[] = {
        {VORNAPF_CFG_PROTOCOL, 1},          {VORNAPF_CFG_CLOCK_KHZ, 999},
        {VORNAPF_CFG_CLOCK_KHZ, 20001},     {VORNAPF_CFG_VOLTAGE_MV, 3300},
        {VORNAPF_CFG_WI, 0},                {VORNAPF_CFG_WI, 256},
        {VORNAPF_CFG_FI, 373},              {VORNAPF_CFG_FI, 0},
        {VORNAPF_CFG_DI, 3},                {VORNAPF_CFG_PPS_POLICY, 3},
        {VORNAPF_CFG_APP_TIMEOUT_MS, 0},    {VORNAPF_CFG_APP_TIMEOUT_MS, 60001},
        {VORNAPF_CFG_TIMEOUT_SW, 0x6000},   {VORNAPF_CFG_TIMEOUT_SW, 0x9000 + 0x10000},
        {VORNAPF_CFG_TIMEOUT_SW, 0x7000},   {VORNAPF_CFG_NULL_MS, 60001},
        {VORNAPF_CFG_EVENT_MASK, 0x40},     {VORNAPF_CFG_TRACE, 8},
        {VORNAPF_CFG_QUEUE_LIMIT, 0},       {VORNAPF_CFG_QUEUE_LIMIT, 4097},
        {VORNAPF_CFG_RESERVED, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "word " << c.index << " value " << c.value);
        // The block is built anew for each row because vorn_Cfg writes its reply into it.
        uint32_t block[VORN_CFG_WORDS];
        std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
        block[VORNAPF_CFG_CLOCK_KHZ] = 5000;  // a valid change in the same block is not applied
        // This must follow the clock line above: in the rows that test the clock itself it
        // replaces the 5000 with the bad value.
        block[c.index] = c.value;
        EXPECT_EQ(vorn_Cfg(handle_, block), VORNAPF_ERR_CFG_RANGE);
        EXPECT_EQ(ReadCfg(), kDefaults);
    }
}

TEST_F(EmulatorCfgTest, TerminalWaitsTheWorkWaitingTimeOfTheConfiguration) {
    // 960 * WI * Fi / f: WI 1, Fi 372 at 3571 kHz is 100 ms; the silent
    // card then gives a time-out rather than a hang.
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_WI, 1), 0);
    // The application's limit goes to the top of its range, far beyond the terminal's 100 ms, so
    // that it cannot end the command first.
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_APP_TIMEOUT_MS, 60000), 0);
    ASSERT_EQ(ColdReset(), 0);
    // No event handler is set in this test, so the header goes unanswered; with nothing expected
    // back, no response is asked for.
    EXPECT_EQ(Transmit({0x00, 0xCA, 0x00, 0x00, 0x00}, nullptr), VTERM_ERR_TIMEOUT);
}

TEST_F(EmulatorCfgTest, SysInfoReportsIdentityAndCounters) {
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_SERIAL, 0x00C0FFEE), 0);
    OnEvent([this](const Event &event) {
        if (event.Type() == VORNAPF_EVENT_HEADER) {
            EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
        }
    });
    ASSERT_EQ(ColdReset(), 0);
    ASSERT_EQ(Transmit({0x00, 0xA4, 0x00, 0x00, 0x00}, nullptr), 0);
    ASSERT_EQ(Transmit({0x00, 0xA4, 0x00, 0x00, 0x00}, nullptr), 0);
    ASSERT_EQ(terminal_->PowerOff(), 0);
    ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_POWER_OFF, 1));
    // reset, two headers, power off: all four delivered
    ASSERT_TRUE(WaitForInfoWord(VORNAPF_INFO_EVENTS_SENT, 4));

    uint8_t info[VORN_INFO_SIZE];
    std::memset(info, 0xAA, sizeof info);
    ASSERT_EQ(vorn_SysInfoGet(handle_, info), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(info + VORNAPF_INFO_PRODUCT), "VORNAPF 1.0.0");
    const struct {
        const char *name;
        uint32_t offset;
        uint32_t value;
    } words[] = {
        {"layout", VORNAPF_INFO_LAYOUT, 1},
        {"serial", VORNAPF_INFO_SERIAL, 0x00C0FFEE},
        {"station", VORNAPF_INFO_STATION, kEmulatorStation},
        {"phase", VORNAPF_INFO_PHASE, VORNAPF_PHASE_OFF},
        {"cold resets", VORNAPF_INFO_COLD_RESETS, 1},
        {"warm resets", VORNAPF_INFO_WARM_RESETS, 0},
        {"power offs", VORNAPF_INFO_POWER_OFFS, 1},
        {"commands", VORNAPF_INFO_COMMANDS, 2},
        {"completed", VORNAPF_INFO_COMPLETED, 2},
        {"timed out", VORNAPF_INFO_TIMED_OUT, 0},
        {"events queued", VORNAPF_INFO_EVENTS_QUEUED, 4},
        {"events sent", VORNAPF_INFO_EVENTS_SENT, 4},
        {"events dropped", VORNAPF_INFO_EVENTS_DROPPED, 0},
        {"bytes to terminal", VORNAPF_INFO_BYTES_TO_TERMINAL, 2 + 2 + 2},
        {"bytes from terminal", VORNAPF_INFO_BYTES_FROM_TERMINAL, 5 + 5},
        {"event path set", VORNAPF_INFO_EVENT_PATH_SET, 1},
    };
    for (const auto &w : words) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(wire::GetBe32(info + w.offset), w.value);
    }
    for (uint32_t i = 96; i < VORN_INFO_SIZE; ++i) EXPECT_EQ(info[i], 0) << "reserved byte " << i;
}

TEST_F(EmulatorCfgTest, EventMaskAndClearedPathStopEvents) {
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_EVENT_MASK, 0x3F & ~(1u << (VORNAPF_EVENT_RESET - 1))), 0);
    ASSERT_EQ(ColdReset(), 0);
    ASSERT_EQ(terminal_->PowerOff(), 0);
    ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_POWER_OFF, 1));
    EXPECT_EQ(Events().size(), 1u) << "the masked reset was reported";

    // The clear-event-path form, as vorn_Del sends it.
    const uint8_t clear = VORNAPF_SYSCFG_EVENT_PATH;
    uint32_t room = 0;
    uint8_t reply[4];
    ASSERT_EQ(vorn_SysCfg(handle_, 1, &clear, &room, reply), 0);
    EXPECT_EQ(InfoWord(VORNAPF_INFO_EVENT_PATH_SET), 0u);
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_EVENT_MASK, 0x3F), 0);
    ASSERT_EQ(ColdReset(), 0);  // its event has nowhere to go
    EXPECT_EQ(InfoWord(VORNAPF_INFO_EVENTS_DROPPED), 1u);
    EXPECT_EQ(Events().size(), 1u);
}

// A path form is the kind byte 2, then the text, then one zero byte as the very last. Each of the
// first three forms breaks one part of this; the fourth is well formed and gets as far as the
// search for its station.
TEST_F(EmulatorCfgTest, SysCfgFormsTheEmulatorRefuses) {
    uint32_t room = 0;
    uint8_t reply[4];
    const Bytes unknown_kind = {3, 0};
    const Bytes no_zero_byte = {2, ':', 'N'};
    const Bytes text_after_zero = {2, 'A', 0, 'B', 0};
    const Bytes no_station = {2, ':', 'N', 'e', 't', 'w', 'o', 'r', 'k', ':', 'S', 't', 'a', 't', 'i',
                              'o', 'n', '4', '0', ':', 'V', 'O', 'R', 'N', ':', 'X', 0};
    const struct {
        const char *name;
        // A reference, so the forms are named variables above that outlive the table.
        const Bytes &form;
        bool framework_status;  // drv_Find's own status
        int32_t status;
    } cases[] = {
        {"unknown kind", unknown_kind, false, VORNAPF_ERR_SYSCFG_KIND},
        {"path without its zero byte", no_zero_byte, false, VORNAPF_ERR_EVENT_PATH},
        {"bytes after the zero byte", text_after_zero, false, VORNAPF_ERR_EVENT_PATH},
        {"no such station", no_station, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t status =
            vorn_SysCfg(handle_, static_cast<uint32_t>(c.form.size()), c.form.data(), &room, reply);
        // The exact value belongs to the framework, so for that row only a failure is required and
        // its status column is not used.
        if (c.framework_status) {
            EXPECT_NE(status, 0);
        } else {
            EXPECT_EQ(status, c.status);
        }
        // The event path the link set stays.
        EXPECT_EQ(InfoWord(VORNAPF_INFO_EVENT_PATH_SET), 1u);
    }
}

}  // namespace
}  // namespace vorn::testing
