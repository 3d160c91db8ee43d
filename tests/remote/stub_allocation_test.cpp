// The client stubs allocate nothing of their own: every call of all eleven
// leaves the framework's MemAlloc count where it was.
#include <gtest/gtest.h>

#include "tests/remote/message_builder.h"
#include "tests/remote/remote_fixture.h"

namespace vorn::testing {
namespace {

using StubAllocationTest = RemoteTest;

TEST_F(StubAllocationTest, NoStubCallsMemAlloc) {
    uint8_t bytes[128] = {1};
    uint32_t block[15] = {};
    // A reply large enough for every replying stub: a SysCfg or ATRGet
    // header announcing no data, and 128 bytes for SysInfoGet and Cfg.
    script_.reply.assign(128, 0);
    ScriptPeer();
    const uint64_t before = kzh_MemAllocCalls();
    for (int round = 0; round < 10; ++round) {
        uint32_t room = 0;
        EXPECT_EQ(vorn_SysCfg(proxy_, 2, bytes, &room, bytes), 0);
        EXPECT_EQ(vorn_SysCB(proxy_, 16, bytes), 0);
        EXPECT_EQ(vorn_ATRSet(proxy_, 1, 2, bytes), 0);
        room = 0;
        EXPECT_EQ(vorn_ATRGet(proxy_, 1, &room, bytes), 0);
        EXPECT_EQ(vorn_DataPut(proxy_, 1, 4, bytes), 0);
        EXPECT_EQ(vorn_DataGet(proxy_, 1, 2), 0);
        EXPECT_EQ(vorn_BlockPut(proxy_, 1, 4, bytes), 0);
        EXPECT_EQ(vorn_SW12Put(proxy_, 0x9000), 0);
        EXPECT_EQ(vorn_SysInfoGet(proxy_, bytes), 0);
        EXPECT_EQ(vorn_Mute(proxy_, 1, 2), 0);
        EXPECT_EQ(vorn_Cfg(proxy_, block), 0);
    }
    // Counted before the peer's record is read, which takes calls of its
    // own when the peer is in another process.
    EXPECT_EQ(kzh_MemAllocCalls() - before, 0u);
    ReadPeer();
    EXPECT_EQ(script_.calls, 110u);
}

}  // namespace
}  // namespace vorn::testing
