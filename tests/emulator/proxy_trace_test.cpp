// The emulator's own proxy class writes its lines under the emulator's trace
// word; the library's proxy lines stay off whatever happens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator_session.h"

namespace vorn::testing {
namespace {

using EmulatorProxyTraceTest = EmulatorSession;

// Sets the emulator's event path again: it ends its proxy for the old path
// and creates one for the new.
int32_t SetEventPathAgain(DrvRecord *handle) {
    const std::string path = ":Network:Station01:VORN:X";
    std::vector<uint8_t> data = {VORNAPF_SYSCFG_EVENT_PATH};
    data.insert(data.end(), path.begin(), path.end());
    data.push_back(0);
    uint32_t reply_len = 0;
    return vorn_SysCfg(handle, static_cast<uint32_t>(data.size()), data.data(), &reply_len,
                       nullptr);
}

TEST_F(EmulatorProxyTraceTest, TheEmulatorsTraceWordSwitchesItsProxyLinesOn) {
    struct Case {
        uint32_t trace;
        bool lines;
    };
    // Bit 1 of the trace word is the methods' lines.
    for (const Case c : {Case{0, false}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE("trace word " + std::to_string(c.trace));
        ASSERT_EQ(SetCfgWord(VORNAPF_CFG_TRACE, c.trace), 0);
        ClearTrace();
        ASSERT_EQ(SetEventPathAgain(handle_), 0);
        const std::string trace = Trace();
        EXPECT_EQ(trace.find("-     VORN_X.DrvEnd ") != std::string::npos, c.lines) << trace;
        EXPECT_EQ(trace.find("-     VORN_X.DrvNew : X at Addr 00000001\n") !=
                      std::string::npos,
                  c.lines)
            << trace;
    }
}

}  // namespace
}  // namespace vorn::testing
