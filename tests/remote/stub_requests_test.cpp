// What each client stub puts on the wire, byte for byte, with which size it
// opens its message and through which framework calls it sends it, as seen
// by the recording driver "VORN:Y" on station 5.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/remote/message_builder.h"
#include "tests/remote/remote_fixture.h"

namespace vorn::testing {
namespace {

constexpr int X = -1;  // a byte the receiver never reads (bytes 1..3, unused words)

// Filled by position in the constants below and in Counted, so a change of field order must be
// made in all of them.
struct Calls {
    uint64_t open, put, send, get, transact;
    bool operator==(const Calls &) const = default;
};
constexpr Calls kMessage{1, 2, 1, 0, 0};
// The reply is fetched in two gets, header first, and both run even when the header announces no
// data.
constexpr Calls kMessageWithReply{1, 2, 1, 2, 0};
// One put only, because an ATRGet request is a bare 16-byte header.
constexpr Calls kATRGetCalls{1, 1, 1, 2, 0};
constexpr Calls kExchange{0, 0, 0, 0, 1};
constexpr uint32_t kExchangeRoom = KZ_NET_EXCHANGE_SIZE;

// Counts since the last kzh_CallCountsReset, in the field order of Calls.
Calls Counted() {
    return {kzh_CallCount(KZ_OP_NET_MSG_OPEN), kzh_CallCount(KZ_OP_NET_MSG_PUT),
            kzh_CallCount(KZ_OP_NET_MSG_SEND), kzh_CallCount(KZ_OP_NET_MSG_GET),
            kzh_CallCount(KZ_OP_NET_TRANSACT)};
}

// Holds ints rather than bytes so that X, which is -1, cannot equal an expected byte from 0 to
// 255.
std::vector<int> Pattern(std::initializer_list<int> head, const std::vector<uint8_t> &tail = {}) {
    std::vector<int> p(head);
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
}

std::vector<uint8_t> Counting(std::size_t n, uint8_t from = 0) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

// A reply header that announces no data, so that the replying stubs succeed.
const std::vector<uint8_t> kEmptySysCfgReply = Request(1, {0, 0, 0, 20});
// The length 0 stands in the second word here, but in the third of the SysCfg reply.
const std::vector<uint8_t> kEmptyATRGetReply = Request(4, {0, 0, 16});

// These stay at namespace scope because the lambdas in Cases capture nothing, yet pass data() to
// the stubs when the test runs them.
const std::vector<uint8_t> kTen = Counting(10, 0xA0);
const std::vector<uint8_t> kNine = Counting(9, 0xB0);
const std::vector<uint8_t> kOne = {0x01};
const std::vector<uint8_t> kThree = {0xAA, 0xBB, 0xCC};
const std::vector<uint8_t> kATR = {0x3B, 0x00};

// One stub call and what it must cause. The test expects call to return 0, so answer must be a
// reply the stub accepts; it is empty for stubs that read none.
struct Case {
    std::string name;
    std::function<int32_t(DrvRecord *)> call;
    std::vector<uint8_t> answer;
    std::vector<int> sent;  // expected bytes, X for a byte nobody reads
    uint32_t opened;        // size given to net_MsgOpen; the exchange buffer for an exchange
    Calls calls;
    uint32_t transact_room = 0;  // reply room given to net_Transact (exchange form)
};

// Holds the room offered and then the count the stub writes back, so each lambda sets it anew
// before its call.
uint32_t g_room;

// The opened size must hold the larger of request and reply. With SysCfg's 20-byte header, Len 10
// and room 100 give max(30, 120) = 120, while Len 9 and room 0 give max(29, 20) = 29. ATRGet opens
// 16 + room, 49 for room 33, and stubs that only send data open header + Len, 12 + 3 = 15 for
// SysCB. The buffers are static because the lambdas use them after Cases has returned.
std::vector<Case> Cases() {
    static uint8_t reply[4096];
    static uint32_t block[15];
    static uint8_t info[128];
    return {
        {"SysCfg, Len 10, room 100",
         [](DrvRecord *h) { g_room = 100; return vorn_SysCfg(h, 10, kTen.data(), &g_room, reply); },
         kEmptySysCfgReply,
         Pattern({1, X, X, X, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0, 100, X, X, X, X}, kTen), 120,
         kMessageWithReply},
        {"SysCfg, Len 0, room 0",
         [](DrvRecord *h) { g_room = 0; return vorn_SysCfg(h, 0, nullptr, &g_room, reply); },
         kEmptySysCfgReply, Pattern({1, X, X, X, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, X, X, X, X}),
         20, kMessageWithReply},
        {"SysCfg, Len 9, room 0",
         [](DrvRecord *h) { g_room = 0; return vorn_SysCfg(h, 9, kNine.data(), &g_room, reply); },
         kEmptySysCfgReply,
         Pattern({1, X, X, X, 0, 0, 0, 9, 0, 0, 0, 20, 0, 0, 0, 0, X, X, X, X}, kNine), 29,
         kMessageWithReply},
        {"SysCfg, Len 1, room 2048",
         [](DrvRecord *h) { g_room = 2048; return vorn_SysCfg(h, 1, kOne.data(), &g_room, reply); },
         kEmptySysCfgReply,
         Pattern({1, X, X, X, 0, 0, 0, 1, 0, 0, 0, 20, 0, 0, 8, 0, X, X, X, X}, kOne), 2068,
         kMessageWithReply},
        {"SysCB, Len 3", [](DrvRecord *h) { return vorn_SysCB(h, 3, kThree.data()); }, {},
         Pattern({2, X, X, X, 0, 0, 0, 3, 0, 0, 0, 12}, kThree), 15, kMessage},
        {"ATRSet", [](DrvRecord *h) { return vorn_ATRSet(h, 0x11223344, 2, kATR.data()); }, {},
         Pattern({3, X, X, X, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 2, 0, 0, 0, 16}, kATR), 18,
         kMessage},
        {"ATRGet, room 0",
         [](DrvRecord *h) { g_room = 0; return vorn_ATRGet(h, 7, &g_room, reply); },
         kEmptyATRGetReply, Pattern({4, X, X, X, 0, 0, 0, 7, 0, 0, 0, 0, X, X, X, X}), 16,
         kATRGetCalls},
        {"ATRGet, room 33",
         [](DrvRecord *h) { g_room = 33; return vorn_ATRGet(h, 0xFFFFFFFF, &g_room, reply); },
         kEmptyATRGetReply,
         Pattern({4, X, X, X, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 33, X, X, X, X}), 49,
         kATRGetCalls},
        {"DataPut", [](DrvRecord *h) { return vorn_DataPut(h, 1, 1, kOne.data()); }, {},
         Pattern({5, X, X, X, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 16}, kOne), 17, kMessage},
        {"DataGet", [](DrvRecord *h) { return vorn_DataGet(h, 0x01020304, 0x05060708); }, {},
         Pattern({6, X, X, X, 1, 2, 3, 4, 5, 6, 7, 8}), kExchangeRoom, kExchange},
        {"BlockPut", [](DrvRecord *h) { return vorn_BlockPut(h, 0x100, 3, kThree.data()); }, {},
         Pattern({7, X, X, X, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 16}, kThree), 19, kMessage},
        {"SW12Put 0x9000", [](DrvRecord *h) { return vorn_SW12Put(h, 0x9000); }, {},
         Pattern({8, X, X, X, 0, 0, 0x90, 0}), kExchangeRoom, kExchange},
        {"SysInfoGet", [](DrvRecord *h) { return vorn_SysInfoGet(h, info); }, Counting(128),
         Pattern({9}), kExchangeRoom, kExchange, 128},
        {"Mute", [](DrvRecord *h) { return vorn_Mute(h, 1, 2); }, {},
         Pattern({10, X, X, X, 0, 0, 0, 1, 0, 0, 0, 2}), kExchangeRoom, kExchange},
        {"Cfg, first word 1",
         [](DrvRecord *h) {
             // vorn_Cfg decodes its reply into the same block, so the words are filled in again on
             // each call.
             for (uint32_t i = 0; i < 15; ++i) block[i] = i == 0 ? 1 : 0xC0000000u + i;
             return vorn_Cfg(h, block);
         },
         Counting(64),
         [] {
             // The same fifteen words in big-endian order: word 14, 0xC000000E, becomes C0 00 00
             // 0E. The total is 4 + 15 * 4 = 64 bytes.
             std::vector<int> p{11, X, X, X, 0, 0, 0, 1};
             for (int i = 1; i < 15; ++i) {
                 for (int b : {0xC0, 0, 0, i}) p.push_back(b);
             }
             return p;
         }(),
         kExchangeRoom, kExchange, 64},
    };
}

using StubRequestTest = RemoteTest;

TEST_F(StubRequestTest, EachStubSendsItsRequestByteForByte) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        script_ = {};
        script_.reply = c.answer;
        ScriptPeer();
        kzh_CallCountsReset();
        EXPECT_EQ(c.call(proxy_), 0);
        // Counted before the peer's record is read, which takes calls of
        // its own when the peer is in another process.
        EXPECT_EQ(Counted(), c.calls);
        if (c.calls == kExchange) {
            EXPECT_EQ(kzh_LastTransactRoom(), c.transact_room);
        }
        ReadPeer();
        EXPECT_EQ(script_.calls, 1u);
        ASSERT_EQ(script_.received.size(), c.sent.size());
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            if (c.sent[i] != X) {
                EXPECT_EQ(script_.received[i], c.sent[i]) << "byte " << i;
            }
        }
        // The network lends the receiver exactly the opened size as room
        // (the exchange buffer's 1400 bytes for an exchange).
        EXPECT_EQ(script_.room, c.opened);
    }
}

}  // namespace
}  // namespace vorn::testing
