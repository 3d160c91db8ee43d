// The emulator link end to end: the plug-in started on the home station, a
// scripted VORN:Y on station 5, every method on the handle, an event back,
// and the close.
#include <array>
#include <functional>
#include <numeric>

#include "link_world.h"
#include "remote/wire.h"

namespace vorn::testing {
namespace {

// Walks one link through its whole life: open, one call for each of the eleven message types, an
// event back, and the close. A table pairs each call with a scripted answer, the exact request
// bytes expected and a check of the outputs. Its rows stand in message type order, because the
// type is worked out from the row's position. The calls and checks capture the test's local
// buffers by reference, so both must run while those exist.
constexpr uint32_t kHomeNode = 1;
constexpr uint32_t kEmulatorNode = 5;

class LinkEndToEndTest : public KezoTest {};

// Builds a type 11 message: the type in byte 0, zeros in bytes 1 to 3, and word i at 4 + 4 * i.
// With first_word 0x101, word 2 is 0x103 and fills bytes 12 to 15 as 00 00 01 03. PutBe32 checks
// no length, so the 64 bytes must hold them all, which is true for up to 15 words.
std::vector<uint8_t> CfgMessage(uint32_t first_word) {
    std::vector<uint8_t> message(64, 0);
    message[0] = 11;
    for (uint32_t i = 0; i < VORN_CFG_WORDS; ++i) {
        wire::PutBe32(message.data() + 4 + 4 * i, first_word + i);
    }
    return message;
}

TEST_F(LinkEndToEndTest, EveryMethodReachesTheEmulatorAndEventsComeBack) {
    LinkWorld world(kHomeNode, {kEmulatorNode});
    ASSERT_EQ(world.Start(), 0);
    ScriptedEmulator &emulator = world.Emulator();
    EventSink sink;
    DrvRecord *handle = nullptr;
    ASSERT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, kEmulatorNode), 0);
    // Removes the event path message of the open, so that it is not counted with the calls.
    emulator.ClearReceived();

    // What the calls hand over and get back.
    const std::vector<uint8_t> data{0xA1, 0xA2, 0xA3};
    // Goes in as the room offered, 8, which the request carries, and comes back as the length of
    // the answer, 2.
    uint32_t reply_len = 8;
    std::array<uint8_t, 8> reply{};
    uint32_t atr_len = 32;
    std::array<uint8_t, 32> atr{};
    std::array<uint8_t, VORN_INFO_SIZE> info{};
    std::vector<uint8_t> info_reply(VORN_INFO_SIZE);
    // Neighbouring bytes differ, so an answer copied with a shift would not compare equal.
    std::iota(info_reply.begin(), info_reply.end(), uint8_t{0});
    std::array<uint32_t, VORN_CFG_WORDS> block{};
    std::iota(block.begin(), block.end(), 1u);
    const uint8_t *bytes = data.data();
    const auto len = static_cast<uint32_t>(data.size());
    // Must be built before the call: vorn_Cfg writes the answer into the same block, and the words
    // sent would then be lost.
    ExpectedBytes cfg_request = ExpectedBytes().Type(11);
    for (uint32_t word : block) cfg_request.Word(word);

    struct Case {
        const char *method;
        ScriptedAnswer answer;
        std::function<int32_t()> call;
        ExpectedBytes request;
        std::function<void()> check;  // the outputs the answer filled in
    };
    // Methods without reply data answer a status of their own, which must
    // come back unchanged.
    const Case cases[] = {
        {"SysCfg", {0, SysCfgReply({0xB1, 0xB2})},
         [&] { return vorn_SysCfg(handle, len, bytes, &reply_len, reply.data()); },
         ExpectedBytes().Type(1).Word(3).Word(20).Word(8).AnyWord().Bytes(data),
         [&] {
             EXPECT_EQ(reply_len, 2u);
             EXPECT_EQ(reply[0], 0xB1);
             EXPECT_EQ(reply[1], 0xB2);
         }},
        {"SysCB", {7002, {}}, [&] { return vorn_SysCB(handle, len, bytes); },
         ExpectedBytes().Type(2).Word(3).Word(12).Bytes(data), [] {}},
        {"ATRSet", {7003, {}}, [&] { return vorn_ATRSet(handle, 0x11223344, len, bytes); },
         ExpectedBytes().Type(3).Word(0x11223344).Word(3).Word(16).Bytes(data), [] {}},
        {"ATRGet", {0, ATRGetReply({0x3B, 0x90, 0x11, 0x00})},
         [&] { return vorn_ATRGet(handle, 0x55, &atr_len, atr.data()); },
         ExpectedBytes().Type(4).Word(0x55).Word(32).AnyWord(),
         [&] {
             EXPECT_EQ(atr_len, 4u);
             EXPECT_EQ(std::vector<uint8_t>(atr.begin(), atr.begin() + 4),
                       (std::vector<uint8_t>{0x3B, 0x90, 0x11, 0x00}));
         }},
        {"DataPut", {7005, {}}, [&] { return vorn_DataPut(handle, 0x66, len, bytes); },
         ExpectedBytes().Type(5).Word(0x66).Word(3).Word(16).Bytes(data), [] {}},
        {"DataGet", {7006, {}}, [&] { return vorn_DataGet(handle, 0x01020304, 0x05060708); },
         ExpectedBytes().Type(6).Word(0x01020304).Word(0x05060708), [] {}},
        {"BlockPut", {7007, {}}, [&] { return vorn_BlockPut(handle, 0x77, len, bytes); },
         ExpectedBytes().Type(7).Word(0x77).Word(3).Word(16).Bytes(data), [] {}},
        {"SW12Put", {7008, {}}, [&] { return vorn_SW12Put(handle, 0x9000); },
         ExpectedBytes().Type(8).Word(0x9000), [] {}},
        {"SysInfoGet", {0, info_reply}, [&] { return vorn_SysInfoGet(handle, info.data()); },
         ExpectedBytes().Bytes({9}),
         [&] { EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.end()), info_reply); }},
        {"Mute", {7010, {}}, [&] { return vorn_Mute(handle, 0x0A, 0x0B); },
         ExpectedBytes().Type(10).Word(0x0A).Word(0x0B), [] {}},
        {"Cfg", {0, CfgMessage(0x101)}, [&] { return vorn_Cfg(handle, block.data()); },
         cfg_request,
         [&] {
             for (uint32_t i = 0; i < VORN_CFG_WORDS; ++i) EXPECT_EQ(block[i], 0x101 + i);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        emulator.ClearReceived();
        // Row index plus one: ATRGet is at index 3, so its type is 4. This works because c refers
        // to the array element itself; a copy would have an unrelated address.
        const auto type = static_cast<uint8_t>(&c - cases + 1);  // slot k is message type k
        emulator.Script(type, c.answer);

        // The statuses such as 7002 and 7010 differ from row to row, so an answer given to the
        // wrong call would show.
        EXPECT_EQ(c.call(), c.answer.Status);

        const auto received = emulator.Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].Type, type);
        EXPECT_EQ(received[0].Station, emulator.Station());
        // Words such as 0x11223344 have four different bytes, so a wrong byte order cannot pass.
        EXPECT_TRUE(c.request.Matches(received[0].Bytes));
        c.check();
    }

    // An event from the emulator reaches the application's callback.
    const std::vector<uint8_t> event{0x9F, 0x00, 0x02, 0xCA, 0xFE, 0x5A, 0x00, 0x00};
    EXPECT_EQ(emulator.SendEvent(event), 0);
    // The event is waited for, not expected to have arrived when SendEvent returns.
    ASSERT_TRUE(sink.WaitFor(1, kEventWait));
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Bytes, event);
    // The callback is given the local VORN:X driver, not the VORN:Y handle that the application
    // holds.
    EXPECT_EQ(events[0].Driver, &world.Client().Base);
    EXPECT_EQ(events[0].Param, &sink);

    emulator.ClearReceived();
    EXPECT_EQ(vorn_Del(handle), 0);
    const auto received = emulator.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(ExpectedBytes().Type(1).Word(1).Word(20).Word(2048).AnyWord().Bytes({2}).Matches(
        received[0].Bytes));
    // The emulator has dropped the path that vorn_New gave it, so the clear message took effect
    // there.
    EXPECT_EQ(emulator.EventPath(), "");
    EXPECT_EQ(world.Client().CallBackFct, nullptr);
    EXPECT_EQ(world.Client().CallBackParam, nullptr);
}

}  // namespace
}  // namespace vorn::testing
