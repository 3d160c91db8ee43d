// How the client stubs read the replies that "VORN:Y" sends back: complete
// replies decode into the caller's arguments; short or over-long ones give
// ST_TOO_SMALL and write nothing the caller did not offer; a remote failure
// and every framework failure reach the caller unchanged, with the message
// released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/remote/message_builder.h"
#include "tests/remote/remote_fixture.h"

namespace vorn::testing {
namespace {

// Fills the out area before each call; a byte still holding it afterwards counts as untouched.
constexpr uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 16;

// Values wrap modulo 256: Counting(200, 0x40) runs from 0x40 to 0xFF and then from 0x00 to 0x07.
std::vector<uint8_t> Counting(std::size_t n, uint8_t from = 0) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

std::vector<uint8_t> WithData(std::vector<uint8_t> header, const std::vector<uint8_t> &data) {
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

// The full reply is 4 + 15 * 4 = 64 bytes. resize then cuts or zero-pads it: a length of 63 loses
// the last byte of the fifteenth word, and 128 adds 64 zeros.
std::vector<uint8_t> CfgReply(uint32_t first, std::size_t length = 64) {
    std::vector<uint8_t> r{11, 0, 0, 0};
    for (uint32_t i = 0; i < 15; ++i) AppendBe32(r, first + i);
    r.resize(length);
    return r;
}

// The caller's side of one replying call: its out area (room bytes followed
// by guard bytes) and its count.
struct Outcome {
    int32_t status;
    uint32_t count;
    std::vector<uint8_t> out;
};

// Fills the out area and its guard with kGuard, makes the call for type and returns both for
// comparison with Expected. SysInfoGet and Cfg have fixed areas of 128 and 60 bytes and take no
// count, so theirs stays at room. A type other than 1, 4 and 9 goes to Cfg.
Outcome CallReplying(DrvRecord *proxy, uint8_t type, uint32_t room) {
    Outcome o{0, room, {}};
    const std::size_t area = type == 9 ? 128 : type == 11 ? 60 : room;
    o.out.assign(area + kGuardBytes, kGuard);
    switch (type) {
    case 1: o.status = vorn_SysCfg(proxy, 1, Counting(1).data(), &o.count, o.out.data()); break;
    case 4: o.status = vorn_ATRGet(proxy, 0, &o.count, o.out.data()); break;
    case 9: o.status = vorn_SysInfoGet(proxy, o.out.data()); break;
    default: {
        // The array has 15 + 16 / 4 = 19 words, 76 bytes, the same as out's 60 + 16, so the memcpy
        // below carries the guard along. kGuardBytes must stay a multiple of 4 for that.
        uint32_t block[15 + kGuardBytes / 4];
        std::memset(block, kGuard, sizeof block);
        o.status = vorn_Cfg(proxy, block);
        std::memcpy(o.out.data(), block, o.out.size());
    }
    }
    return o;
}

// The area as it must look after a call: written at the start, kGuard everywhere else. written
// must fit in area + kGuardBytes, as the copy checks no bounds.
std::vector<uint8_t> Expected(std::size_t area, const std::vector<uint8_t> &written) {
    std::vector<uint8_t> e(area + kGuardBytes, kGuard);
    std::copy(written.begin(), written.end(), e.begin());
    return e;
}

// memcpy keeps the host's byte order, which is what vorn_Cfg must leave in the caller's block. The
// four bytes of 0x01020300 all differ, so a wrong order shows in the comparison.
std::vector<uint8_t> HostWords(uint32_t first) {
    std::vector<uint8_t> bytes(60);
    for (uint32_t i = 0; i < 15; ++i) {
        const uint32_t w = first + i;
        std::memcpy(bytes.data() + 4 * i, &w, 4);
    }
    return bytes;
}

struct ReplyCase {
    std::string name;
    uint8_t type;
    uint32_t room;
    std::vector<uint8_t> reply;
    int32_t status;
    uint32_t count;                // expected count afterwards (types 1 and 4)
    std::vector<uint8_t> written;  // expected bytes at the start of the out area
};

// n is the announced data length, in the third word for SysCfg and the second for ATRGet. If n
// exceeds the room, the count becomes n and nothing is written; a reply shorter than its header,
// 20 or 16 bytes, leaves the count at the room. With room 4 the SysCfg message holds 24 bytes, so
// of the reply announcing 8 only 4 data bytes travel, and the expected 8 comes from the header.
std::vector<ReplyCase> ReplyCases() {
    const auto sys_cfg = [](uint32_t n) { return Request(1, {0xEEEEEEEE, 0xEEEEEEEE, n, 20}); };
    const auto atr_get = [](uint32_t n) { return Request(4, {0xEEEEEEEE, n, 16}); };
    const std::vector<uint8_t> four = {0xDE, 0xAD, 0xBE, 0xEF};
    const std::vector<uint8_t> atr = {0x3B, 0x8F, 0x80};
    return {
        {"SysCfg reply of 4 data bytes", 1, 8, WithData(sys_cfg(4), four), 0, 4, four},
        {"SysCfg reply filling the room exactly", 1, 4, WithData(sys_cfg(4), four), 0, 4, four},
        {"SysCfg header of 12 bytes", 1, 8, std::vector<uint8_t>(12, 0), ST_TOO_SMALL, 8, {}},
        {"SysCfg announcing more than the room", 1, 4,
         WithData(sys_cfg(8), Counting(8, 0x10)), ST_TOO_SMALL, 8, {}},
        {"SysCfg announcing 0xFFFFFFFF", 1, 4, sys_cfg(0xFFFFFFFF), ST_TOO_SMALL, 0xFFFFFFFF, {}},
        {"ATRGet reply of 3 bytes", 4, 32, WithData(atr_get(3), atr), 0, 3, atr},
        {"ATRGet header of 15 bytes", 4, 32, std::vector<uint8_t>(15, 0), ST_TOO_SMALL, 32, {}},
        {"ATRGet announcing more than the room", 4, 2, WithData(atr_get(3), atr), ST_TOO_SMALL, 3,
         {}},
        {"SysInfoGet of 128 bytes", 9, 0, Counting(128, 0x40), 0, 0, Counting(128, 0x40)},
        {"SysInfoGet of 127 bytes", 9, 0, Counting(127, 0x40), ST_TOO_SMALL, 0, {}},
        {"SysInfoGet of 200 bytes", 9, 0, Counting(200, 0x40), 0, 0, Counting(128, 0x40)},
        {"Cfg of 64 bytes", 11, 0, CfgReply(0x01020300), 0, 0, HostWords(0x01020300)},
        {"Cfg of 63 bytes", 11, 0, CfgReply(0x01020300, 63), ST_TOO_SMALL, 0, {}},
    };
}

using StubReplyTest = RemoteTest;

TEST_F(StubReplyTest, RepliesDecodeAndNeverWriteBeyondTheOfferedRoom) {
    for (const ReplyCase &c : ReplyCases()) {
        SCOPED_TRACE(c.name);
        script_ = {};
        script_.reply = c.reply;
        ScriptPeer();
        const Outcome o = CallReplying(proxy_, c.type, c.room);
        EXPECT_EQ(o.status, c.status);
        if (c.type == 1 || c.type == 4) {
            EXPECT_EQ(o.count, c.count);
        }
        EXPECT_EQ(o.out, Expected(o.out.size() - kGuardBytes, c.written));
    }
}

TEST_F(StubReplyTest, ARemoteStatusReachesTheCallerUnchanged) {
    constexpr int32_t kRemote = 4321;
    script_.status = kRemote;
    ScriptPeer();
    uint8_t bytes[128] = {};
    uint32_t block[15] = {};
    uint32_t room = 4;
    const std::vector<std::pair<std::string, std::function<int32_t()>>> calls = {
        {"SysCfg", [&] { return vorn_SysCfg(proxy_, 1, bytes, &room, bytes); }},
        {"SysCB", [&] { return vorn_SysCB(proxy_, 1, bytes); }},
        {"ATRSet", [&] { return vorn_ATRSet(proxy_, 1, 1, bytes); }},
        {"ATRGet", [&] { return vorn_ATRGet(proxy_, 1, &room, bytes); }},
        {"DataPut", [&] { return vorn_DataPut(proxy_, 1, 1, bytes); }},
        {"DataGet", [&] { return vorn_DataGet(proxy_, 1, 2); }},
        {"BlockPut", [&] { return vorn_BlockPut(proxy_, 1, 1, bytes); }},
        {"SW12Put", [&] { return vorn_SW12Put(proxy_, 0x6A82); }},
        {"SysInfoGet", [&] { return vorn_SysInfoGet(proxy_, bytes); }},
        {"Mute", [&] { return vorn_Mute(proxy_, 1, 2); }},
        {"Cfg", [&] { return vorn_Cfg(proxy_, block); }},
    };
    const uint32_t objects = kzh_LiveObjects();
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), kRemote);
        EXPECT_EQ(kzh_LiveObjects(), objects);
    }
}

struct FailureCase {
    std::string name;
    uint32_t operation;
    uint32_t nth;
    uint8_t type;
};

TEST_F(StubReplyTest, FrameworkFailuresAreReturnedAndReleaseTheMessage) {
    constexpr int32_t kInjected = KZ_ERR_FAILED;
    const std::vector<FailureCase> cases = {
        {"SysCfg: open", KZ_OP_NET_MSG_OPEN, 1, 1},
        {"SysCfg: put of the header", KZ_OP_NET_MSG_PUT, 1, 1},
        {"SysCfg: put of the data", KZ_OP_NET_MSG_PUT, 2, 1},
        {"SysCfg: send", KZ_OP_NET_MSG_SEND, 1, 1},
        {"SysCfg: get of the header", KZ_OP_NET_MSG_GET, 1, 1},
        {"SysCfg: get of the data", KZ_OP_NET_MSG_GET, 2, 1},
        {"ATRGet: send", KZ_OP_NET_MSG_SEND, 1, 4},
        {"ATRGet: get of the data", KZ_OP_NET_MSG_GET, 2, 4},
        {"SysInfoGet: transact", KZ_OP_NET_TRANSACT, 1, 9},
        {"Cfg: transact", KZ_OP_NET_TRANSACT, 1, 11},
    };
    const std::vector<uint8_t> sys_cfg_reply =
        WithData(Request(1, {0, 0, 4, 20}), {1, 2, 3, 4});
    const std::vector<uint8_t> atr_get_reply = WithData(Request(4, {0, 4, 16}), {1, 2, 3, 4});
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        script_ = {};
        script_.reply = c.type == 1 ? sys_cfg_reply : c.type == 4 ? atr_get_reply
                                                                  : CfgReply(7, 128);
        ScriptPeer();
        const uint32_t objects = kzh_LiveObjects();
        kzh_FailNth(c.operation, c.nth, kInjected);
        const Outcome o = CallReplying(proxy_, c.type, 8);
        EXPECT_EQ(o.status, kInjected);
        EXPECT_EQ(kzh_FaultsPending(), 0u);
        EXPECT_EQ(kzh_LiveObjects(), objects);
        const bool header_arrived = c.operation == KZ_OP_NET_MSG_GET && c.nth == 2;
        if (c.type == 1 || c.type == 4) {
            EXPECT_EQ(o.count, header_arrived ? 4u : 8u);
        }
        // Info and CfgBlock change only on success; Reply and Buf got nothing.
        EXPECT_EQ(o.out, Expected(o.out.size() - kGuardBytes, {}));
    }
}

}  // namespace
}  // namespace vorn::testing
