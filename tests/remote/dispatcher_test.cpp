// The request dispatcher refuses every malformed request before any method
// runs, leaving the buffer as received, and otherwise hands the method only
// addresses inside the buffer and forms the reply there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "local/callback.h"
#include "local/request_dispatch.h"
#include "tests/remote/message_builder.h"

namespace vorn::testing {
namespace {

// What the methods of the recording driver received.
struct Seen {
    int calls = 0;
    int slot = 0;
    uint32_t len = 0, param = 0, param1 = 0, param2 = 0;
    const uint8_t *data = nullptr;
    // Points into the message buffer, where the dispatcher later writes the reply length, so the
    // value at entry is kept apart in count_in.
    uint32_t *count = nullptr;
    uint32_t count_in = 0;
    uint8_t *out = nullptr;  // Reply, Buf, Info
    uint32_t *block = nullptr;
    // Copied before the method changes the block and before the dispatcher turns it back to
    // big-endian; reading through block after the call would show neither original.
    uint32_t block0_in = 0;
};
// The method table holds plain function pointers, which cannot carry a pointer to the fixture, so
// the methods record here. Tests that dispatch in a loop must reset it for each case, or an
// earlier call would pass for the current one.
Seen g_seen;
// What the replying methods leave at their count; kKeepCount leaves it.
constexpr uint32_t kKeepCount = 0xFFFFFFFF;
uint32_t g_count_out = kKeepCount;
constexpr int32_t kMethodStatus = 0;

void Note(int slot) {
    ++g_seen.calls;
    g_seen.slot = slot;
}
// The incoming count is saved before it is overwritten; the other way round, count_in would show
// the method's own value.
void NoteCount(uint32_t *count) {
    g_seen.count = count;
    g_seen.count_in = *count;
    if (g_count_out != kKeepCount) *count = g_count_out;
}

// ATRSet, DataPut and BlockPut; DataGet and Mute.
template <int Slot>
int32_t ParamData(DrvRecord *, uint32_t p, uint32_t l, const uint8_t *d) {
    // Slot is a template argument so that methods with the same signature still get functions of
    // their own, and a request routed to the wrong slot shows in g_seen.slot.
    Note(Slot);
    g_seen.param = p, g_seen.len = l, g_seen.data = d;
    return kMethodStatus;
}
template <int Slot>
int32_t TwoParams(DrvRecord *, uint32_t p1, uint32_t p2) {
    Note(Slot);
    g_seen.param1 = p1, g_seen.param2 = p2;
    return kMethodStatus;
}

// Each method notes the number that is also the type byte of its request, 1 for SysCfg up to 11
// for Cfg. The value-initialised table keeps any slot not set here null.
MethodTable RecordingMethods() {
    MethodTable t{};
    t.SysCfg = [](DrvRecord *, uint32_t l, const uint8_t *d, uint32_t *c, uint8_t *r) {
        Note(1);
        g_seen.len = l, g_seen.data = d, g_seen.out = r;
        NoteCount(c);
        return kMethodStatus;
    };
    t.SysCB = [](DrvRecord *, uint32_t l, const uint8_t *d) {
        Note(2);
        g_seen.len = l, g_seen.data = d;
        return kMethodStatus;
    };
    t.ATRSet = &ParamData<3>;
    t.ATRGet = [](DrvRecord *, uint32_t p, uint32_t *c, uint8_t *b) {
        Note(4);
        g_seen.param = p, g_seen.out = b;
        NoteCount(c);
        // The count is read after NoteCount, so g_count_out takes part in the decision. Three
        // bytes are written only if the count left there covers them; the test that sets 3 offers
        // 8.
        if (*c >= 3) std::memcpy(b, "\x3B\x8F\x80", 3);
        return kMethodStatus;
    };
    t.DataPut = &ParamData<5>;
    t.DataGet = &TwoParams<6>;
    t.BlockPut = &ParamData<7>;
    t.SW12Put = [](DrvRecord *, uint32_t sw) {
        Note(8);
        g_seen.param = sw;
        return kMethodStatus;
    };
    t.SysInfoGet = [](DrvRecord *, uint8_t *info) {
        Note(9);
        g_seen.out = info;
        // The values run from 0x80 to 0xFF, so none equals the 0x5A that fills the rest of the
        // buffer.
        for (int i = 0; i < 128; ++i) info[i] = static_cast<uint8_t>(0x80 + i);
        return kMethodStatus;
    };
    t.Mute = &TwoParams<10>;
    t.Cfg = [](DrvRecord *, uint32_t *block) {
        Note(11);
        g_seen.block = block;
        g_seen.block0_in = block[0];
        // The addition only comes out right on host-order words. If the dispatcher left out one of
        // its two conversions, the 0x100 would end up in another byte of the reply.
        for (uint32_t i = 0; i < 15; ++i) block[i] += 0x100;
        return kMethodStatus;
    };
    return t;
}

// A driver record the way a local driver looks to the dispatcher: only the
// method table matters. local_style offers SysCfg and SysCB only.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both globals outlive a test, so a count left by one test would otherwise change the
        // replies of the next.
        g_seen = {};
        g_count_out = kKeepCount;
        driver_.Methods = RecordingMethods();
    }
    void MakeLocalStyle() {
        // The table is emptied before the two methods are put back, so every other slot is null,
        // as the dispatcher finds it on a local driver.
        const MethodTable all = RecordingMethods();
        driver_.Methods = MethodTable{};
        driver_.Methods.SysCfg = all.SysCfg;
        driver_.Methods.SysCB = all.SysCB;
    }
    // The message in a buffer of room bytes (at least the message), the rest
    // filled with a pattern; returns the status and leaves the reply size.
    int32_t Dispatch(const std::vector<uint8_t> &msg, uint32_t room) {
        // The buffer can be longer than the message, but only the message size is passed as the
        // length. Bytes behind it count as reply room, never as request data, and the 0x5A pattern
        // shows whether a refusal wrote there.
        buffer_.assign(std::max<std::size_t>(msg.size(), room), 0x5A);
        std::copy(msg.begin(), msg.end(), buffer_.begin());
        reply_size_ = room;
        return RequestDispatch(buffer_.data(), static_cast<uint32_t>(msg.size()), &reply_size_,
                               &driver_);
    }
    // The pointer is good until the next Dispatch, which refills the buffer and may move it. It
    // serves to check that a method received an address inside the message and not a copy.
    const uint8_t *At(std::size_t offset) const { return buffer_.data() + offset; }

    DrvRecord driver_{};
    std::vector<uint8_t> buffer_;
    uint32_t reply_size_ = 0;
};

// The words stay 0, so these messages test the type and the minimum length. Size 0 gives the empty
// message, which has no type byte to set.
std::vector<uint8_t> Filled(std::size_t size, uint8_t type) {
    std::vector<uint8_t> m(size, 0);
    if (!m.empty()) m[0] = type;
    return m;
}

struct Refusal {
    std::string name;
    std::vector<uint8_t> msg;
    uint32_t room;
    int32_t status;
};

// Most entries break one rule and keep the others, so the expected status shows which check
// refused them. The 19-byte SysCfg breaks two, since its room is 0 as well: ST_BAD_LENGTH there
// means that the length is checked before the room.
std::vector<Refusal> Refusals() {
    const uint32_t big = 4096;
    // 20 header bytes and 17 data bytes, 1 for the kind and 16 behind it, make 37. All of it lies
    // inside the message, so only the rule against installing a function can refuse it.
    std::vector<uint8_t> install = Request(1, {17, 20, 0, 0});
    install.push_back(kCfgKindCallBack);
    install.resize(install.size() + 16, 0x11);
    // Data of 17 bytes from offset 12 ends at 29, which is exactly the message size of 20 + 9. The
    // check of the end therefore passes, and only the rule that data may not start inside the
    // header refuses it.
    std::vector<uint8_t> over_header = Request(1, {17, 12, 1, 0});
    over_header.resize(over_header.size() + 9, 0xB0);
    // The end of the data must not be computed in 32 bits: 0xFFFFFFFF + 13 wraps to 12, which
    // would fit the 13-byte message, and 0x80000000 + 0x80000000 wraps to 0. The reply room is
    // measured behind the header: 20 + 81 = 101 exceeds a room of 100, and 16 + 1 = 17 exceeds 16.
    return {
        {"empty message", {}, big, ST_BAD_LENGTH},
        {"type 0", Filled(64, 0), big, ST_BAD_TYPE},
        {"type 12", Filled(64, 12), big, ST_BAD_TYPE},
        {"type 255", Filled(64, 255), big, ST_BAD_TYPE},
        {"SysCfg of 19 bytes, before the room", Filled(19, 1), 0, ST_BAD_LENGTH},
        {"SysCB of 11 bytes", Filled(11, 2), big, ST_BAD_LENGTH},
        {"ATRSet of 15 bytes", Filled(15, 3), big, ST_BAD_LENGTH},
        {"ATRGet of 15 bytes", Filled(15, 4), big, ST_BAD_LENGTH},
        {"DataPut of 15 bytes", Filled(15, 5), big, ST_BAD_LENGTH},
        {"DataGet of 11 bytes", Filled(11, 6), big, ST_BAD_LENGTH},
        {"BlockPut of 15 bytes", Filled(15, 7), big, ST_BAD_LENGTH},
        {"SW12Put of 7 bytes", Filled(7, 8), big, ST_BAD_LENGTH},
        {"Mute of 11 bytes", Filled(11, 10), big, ST_BAD_LENGTH},
        {"Cfg of 63 bytes", Filled(63, 11), big, ST_BAD_LENGTH},
        {"SysCfg with a room of 19", Request(1, {0, 20, 0, 0}), 19, ST_TOO_SMALL},
        {"ATRGet with a room of 15", Request(4, {0, 0, 0}), 15, ST_TOO_SMALL},
        {"SysInfoGet with a room of 127", Filled(1, 9), 127, ST_TOO_SMALL},
        {"Cfg with a room of 63", Filled(64, 11), 63, ST_TOO_SMALL},
        {"SysCB data one byte beyond", Request(2, {1, 12}), big, ST_BAD_LENGTH},
        {"SysCB DataOffset beyond", Request(2, {0, 13}), big, ST_BAD_LENGTH},
        {"SysCB DataLen 0xFFFFFFFF", Request(2, {0xFFFFFFFF, 12}, {1, 2}), big, ST_BAD_LENGTH},
        {"SysCB DataOffset 0xFFFFFFFF", Request(2, {1, 0xFFFFFFFF}, {1}), big, ST_BAD_LENGTH},
        {"SysCB offset + length wraps to 12 in 32 bits",
         Request(2, {0xFFFFFFFF, 13}, {1}), big, ST_BAD_LENGTH},
        {"SysCfg data beyond", Request(1, {5, 20, 0, 0}, {1, 2, 3, 4}), big, ST_BAD_LENGTH},
        {"ATRSet data beyond", Request(3, {0, 3, 16}, {1, 2}), big, ST_BAD_LENGTH},
        {"DataPut data beyond", Request(5, {0, 1, 16}), big, ST_BAD_LENGTH},
        {"BlockPut data beyond", Request(7, {0, 0x80000000, 0x80000000}), big, ST_BAD_LENGTH},
        {"SysCfg ReplyRoom beyond the room", Request(1, {0, 20, 81, 0}), 100, ST_TOO_SMALL},
        {"SysCfg ReplyRoom 0xFFFFFFFF", Request(1, {0, 20, 0xFFFFFFFF, 0}), big, ST_TOO_SMALL},
        {"ATRGet ReplyRoom beyond the room", Request(4, {0, 1, 0}), 16, ST_TOO_SMALL},
        {"SysCfg that installs a function", install, big, VORN_ERR_PARAM},
        // Data laid over the header: the install form would appear only once
        // ReplyRoom (offset 12, here 00 00 00 01) is turned to host order.
        {"SysCfg data over the header words", over_header, big, ST_BAD_LENGTH},
        {"SysCB data over the type byte", Request(2, {4, 0}), big, ST_BAD_LENGTH},
        {"ATRSet DataOffset inside the header", Request(3, {0, 2, 8}, {1, 2}), big, ST_BAD_LENGTH},
    };
}

TEST_F(DispatchTest, RefusalsLeaveTheBufferAsReceivedAndCallNothing) {
    for (const Refusal &c : Refusals()) {
        SCOPED_TRACE(c.name);
        g_seen = {};
        // The expected bytes are built here in the same way as in Dispatch, because the buffer
        // exists only inside that call and may already have been changed when it returns.
        const std::vector<uint8_t> before = [&] {
            std::vector<uint8_t> b(std::max<std::size_t>(c.msg.size(), c.room), 0x5A);
            std::copy(c.msg.begin(), c.msg.end(), b.begin());
            return b;
        }();
        EXPECT_EQ(Dispatch(c.msg, c.room), c.status);
        // The size goes in as the room and must come back as 0, so that no part of the untouched
        // request is sent as a reply.
        EXPECT_EQ(reply_size_, 0u);
        EXPECT_EQ(buffer_, before);
        EXPECT_EQ(g_seen.calls, 0);
    }
}

// Request data and reply data share offset 20, so the method gets the same address for both. The
// word at offset 12 has two uses as well: it brings in the reply room, and the method's count is
// left there as the reply length.
TEST_F(DispatchTest, SysCfgWithoutRoomRepliesWithTheHeaderOnly) {
    EXPECT_EQ(Dispatch(Request(1, {1, 20, 0, 0}, {0x01}), 20), 0);
    EXPECT_EQ(reply_size_, 20u);
    EXPECT_EQ(Be32At(buffer_, 12), 0u);   // ReplyDataLen
    EXPECT_EQ(Be32At(buffer_, 16), 20u);  // ReplyOffset
    EXPECT_EQ(g_seen.len, 1u);
    EXPECT_EQ(g_seen.data, At(20));
    EXPECT_EQ(g_seen.out, At(20));
    EXPECT_EQ(g_seen.count, reinterpret_cast<const uint32_t *>(At(12)));
    EXPECT_EQ(g_seen.count_in, 0u);
}

TEST_F(DispatchTest, SysCfgReplyOfAMethodThatKeepsTheCountCarriesTheRequestData) {
    // The recording method changes neither the count nor the data, so the two request bytes go
    // back as the reply, 20 + 2 = 22 bytes in all.
    EXPECT_EQ(Dispatch(Request(1, {2, 20, 2, 0}, {0x01, 0xFF}), 22), 0);
    EXPECT_EQ(reply_size_, 22u);
    EXPECT_EQ(Be32At(buffer_, 12), 2u);
    EXPECT_EQ(Be32At(buffer_, 16), 20u);
    EXPECT_EQ(buffer_[20], 0x01);
    EXPECT_EQ(buffer_[21], 0xFF);
    EXPECT_EQ(g_seen.count_in, 2u);  // the count arrives in host order
}

TEST_F(DispatchTest, ACountBeyondTheOfferedRoomIsCutToThatRoom) {
    // The framework sends ReplySize bytes from this buffer: a method that
    // claims more than it was offered must not widen the reply past the room.
    g_count_out = 1000;
    // Offered 4 bytes, the method claims 1000. Both the length word and the size must say 4, which
    // gives 20 + 4 = 24.
    EXPECT_EQ(Dispatch(Request(1, {0, 20, 4, 0}), 24), 0);
    EXPECT_EQ(reply_size_, 24u);
    EXPECT_EQ(Be32At(buffer_, 12), 4u);
}

TEST_F(DispatchTest, ATRGetReplyCarriesTheCountTheMethodLeft) {
    g_count_out = 3;
    // The reply is sized by what the method left and not by the 8 bytes offered: 16 + 3 = 19.
    EXPECT_EQ(Dispatch(Request(4, {0xA1B2C3D4, 8, 0}), 64), 0);
    EXPECT_EQ(g_seen.param, 0xA1B2C3D4u);
    EXPECT_EQ(g_seen.count_in, 8u);
    EXPECT_EQ(g_seen.out, At(16));
    EXPECT_EQ(reply_size_, 19u);
    EXPECT_EQ(Be32At(buffer_, 8), 3u);    // ReplyDataLen
    EXPECT_EQ(Be32At(buffer_, 12), 16u);  // ReplyOffset
    EXPECT_EQ(std::vector<uint8_t>(At(16), At(19)), (std::vector<uint8_t>{0x3B, 0x8F, 0x80}));
}

// Offset 12 is exactly the end of the 12-byte message, which is allowed for empty data; the
// refusals show that offset 13 is not. The room plays no part, since SysCB has no reply.
TEST_F(DispatchTest, SysCBWithNoDataIsCalledWithLengthZeroWhateverTheRoom) {
    for (uint32_t room : {0u, 12u, 5000u}) {
        SCOPED_TRACE(room);
        g_seen = {};
        EXPECT_EQ(Dispatch(Request(2, {0, 12}), room), 0);
        EXPECT_EQ(g_seen.slot, 2);
        EXPECT_EQ(g_seen.len, 0u);
        EXPECT_EQ(reply_size_, 0u);
    }
}

TEST_F(DispatchTest, ValuesReachTheMethodInHostOrder) {
    struct Case {
        std::string name;
        std::vector<uint8_t> msg;
        int slot;
        uint32_t param, param1, param2, len;
        std::size_t data_offset;
    };
    // 0x01020304 reads differently in the other byte order, so a missing conversion cannot go
    // unnoticed. In the BlockPut case the data starts at 20, 4 bytes behind the header: the
    // dispatcher has to follow the offset given and not assume 16.
    const std::vector<Case> cases = {
        {"ATRSet", Request(3, {0x01020304, 2, 16}, {9, 9}), 3, 0x01020304, 0, 0, 2, 16},
        {"DataPut", Request(5, {7, 1, 16}, {9}), 5, 7, 0, 0, 1, 16},
        {"BlockPut with data after a gap", Request(7, {8, 1, 20}, {0, 0, 0, 0, 9}), 7, 8, 0, 0,
         1, 20},
        {"DataGet", Request(6, {0x11, 0x22}), 6, 0, 0x11, 0x22, 0, 0},
        {"Mute", Request(10, {0xFFFFFFFF, 0}), 10, 0, 0xFFFFFFFF, 0, 0, 0},
        {"SW12Put of 0x9000", Request(8, {0x9000}), 8, 0x9000, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen = {};
        EXPECT_EQ(Dispatch(c.msg, 0), 0);
        EXPECT_EQ(g_seen.slot, c.slot);
        EXPECT_EQ(g_seen.param, c.param);
        EXPECT_EQ(g_seen.param1, c.param1);
        EXPECT_EQ(g_seen.param2, c.param2);
        EXPECT_EQ(g_seen.len, c.len);
        // 0 marks a request without data. It cannot be a real offset, because data that starts
        // inside the header is refused.
        if (c.data_offset != 0) {
            EXPECT_EQ(g_seen.data, At(c.data_offset));
        }
        EXPECT_EQ(reply_size_, 0u);
    }
}

TEST_F(DispatchTest, SysInfoGetRepliesWith128BytesOverTheRequest) {
    // Longer than one byte is accepted; the rest is ignored.
    EXPECT_EQ(Dispatch({9, 1, 2, 3}, 128), 0);
    // The reply is written from byte 0 on, over the type byte too, and is longer than the 4-byte
    // message, so it is the room and not the message that has to hold 128 bytes.
    EXPECT_EQ(reply_size_, 128u);
    EXPECT_EQ(g_seen.out, At(0));
    EXPECT_EQ(buffer_[0], 0x80);
    EXPECT_EQ(buffer_[127], 0x80 + 127);
}

TEST_F(DispatchTest, CfgIsHandedOverInHostOrderAndRepliedBigEndian) {
    // The type byte and 3 more bytes come before the 15 words, 4 + 15 * 4 = 64. The block is
    // converted where it lies, so the method gets the address of offset 4; the first word arrives
    // as 1 and goes back as 0x101.
    std::vector<uint8_t> msg{11, 0, 0, 0};
    for (uint32_t i = 0; i < 15; ++i) AppendBe32(msg, i + 1);
    EXPECT_EQ(Dispatch(msg, 64), 0);
    EXPECT_EQ(g_seen.block, reinterpret_cast<const uint32_t *>(At(4)));
    EXPECT_EQ(g_seen.block0_in, 1u);
    EXPECT_EQ(reply_size_, 64u);
    EXPECT_EQ(buffer_[0], 11);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(Be32At(buffer_, 4 + 4 * i), i + 1 + 0x100) << i;
}

TEST_F(DispatchTest, LocalStyleDriverAnswersNotSupportedButStillReplies) {
    MakeLocalStyle();
    std::vector<uint8_t> cfg{11, 0, 0, 0};
    // No word reads the same in both byte orders: the second one is 0x02000001 and would come back
    // as 0x01000002. The comparison with cfg therefore fails if the block is not turned back when
    // there is no method to call.
    for (uint32_t i = 0; i < 15; ++i) AppendBe32(cfg, 0x01000000u * (i + 1) + i);
    EXPECT_EQ(Dispatch(cfg, 64), SYS_ERR_NOTSUPPORTED);
    EXPECT_EQ(reply_size_, 64u);
    EXPECT_EQ(buffer_, cfg);  // the block goes back as it came

    // The size of this reply is fixed, so a room of 200 still gives 128.
    EXPECT_EQ(Dispatch({9}, 200), SYS_ERR_NOTSUPPORTED);
    EXPECT_EQ(reply_size_, 128u);

    // An empty slot leaves the count alone, so the reply claims the whole room.
    EXPECT_EQ(Dispatch(Request(4, {0, 5, 0}), 21), SYS_ERR_NOTSUPPORTED);
    EXPECT_EQ(reply_size_, 21u);
    EXPECT_EQ(Be32At(buffer_, 8), 5u);
    EXPECT_EQ(g_seen.calls, 0);
}

// A status other than 0 from a method is no refusal: it is passed on unchanged, and the reply is
// still formed from the count, here 20 + 1 = 21 bytes out of a room of 23.
TEST_F(DispatchTest, AMethodStatusIsReturnedWithTheReplyFormed) {
    driver_.Methods.SysCfg = [](DrvRecord *, uint32_t, const uint8_t *, uint32_t *c, uint8_t *) {
        *c = 1;
        return int32_t{4711};
    };
    EXPECT_EQ(Dispatch(Request(1, {0, 20, 3, 0}), 23), 4711);
    EXPECT_EQ(reply_size_, 21u);
    EXPECT_EQ(Be32At(buffer_, 12), 1u);
    EXPECT_EQ(Be32At(buffer_, 16), 20u);
}

TEST_F(DispatchTest, OnlyTheInstallingLengthOfSysCfgIsRefused) {
    // Only the function-installing length is refused over the network.
    for (uint32_t len : {1u, 2u, kInstallFormSize - 1, kInstallFormSize + 1}) {
        SCOPED_TRACE(len);
        g_seen = {};
        std::vector<uint8_t> msg = Request(1, {len, 20, 0, 0});
        msg.push_back(kCfgKindCallBack);
        // Brings the data to len bytes behind the 20-byte header. Every len here is at least 1, so
        // the kind byte just added is never cut off.
        msg.resize(20 + len, 0xFF);
        EXPECT_EQ(Dispatch(msg, static_cast<uint32_t>(msg.size())), 0);
        EXPECT_EQ(g_seen.calls, 1);
    }
}

}  // namespace
}  // namespace vorn::testing
