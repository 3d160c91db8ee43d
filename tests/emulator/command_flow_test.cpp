// Commands at the T=0 level: the application answers from its callback, and
// the terminal receives exactly what it sent.
#include <gtest/gtest.h>

#include "emulator_session.h"

namespace vorn::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test begins after one successful cold reset, so that reset's event is already counted: the
// first command's header is read at index 1 of Events(), and a test that resets again waits for
// two RESET events.
class CommandFlowTest : public EmulatorSession {
protected:
    void SetUp() override {
        EmulatorSession::SetUp();
        ASSERT_EQ(ColdReset(), 0);
    }
};

// An outgoing command: the handler sends header[1], here the INS 0xCA, as the procedure byte and
// then five data bytes. The terminal consumes the procedure byte itself, so the response is 5 + 2
// = 7 bytes.
TEST_F(CommandFlowTest, CommandAnsweredWithDataAndStatusWord) {
    const Bytes data = {0x9F, 0x36, 0x02, 0x00, 0x2A};
    OnEvent([this, data](const Event &event) {
        if (event.Type() != VORNAPF_EVENT_HEADER) return;
        const Bytes header = event.Value(VORNAPF_TAG_HEADER);
        EXPECT_EQ(vorn_DataPut(handle_, header[1], static_cast<uint32_t>(data.size()), data.data()), 0);
        EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
    });
    Bytes response;
    ASSERT_EQ(Transmit({0x80, 0xCA, 0x9F, 0x36, 0x05}, &response), 0);
    EXPECT_EQ(response, (Bytes{0x9F, 0x36, 0x02, 0x00, 0x2A, 0x90, 0x00}));

    // Index 0 belongs to the reset in SetUp. Waiting for one HEADER event first makes index 1
    // exist before it is read.
    ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_HEADER, 1));
    const Event header = Events()[1];
    EXPECT_EQ(header.Value(VORNAPF_TAG_HEADER), (Bytes{0x80, 0xCA, 0x9F, 0x36, 0x05}));
    EXPECT_EQ(header.Number(VORNAPF_TAG_COMMAND), 1u);
    EXPECT_EQ(InfoWord(VORNAPF_INFO_COMPLETED), 1u);
}

// Response data sent in many pieces, short and long: the card's bytes reach
// the terminal in the order they were sent, whichever way each piece waits
// for the terminal (short ones beside the terminal's lock, longer ones in
// its buffer) and however the terminal's reads fall between them.
TEST_F(CommandFlowTest, ResponseDataInPiecesOfEverySizeArrivesInOrder) {
    const std::vector<uint32_t> pieces = {2, 23, 1, 24, 25, 3, 60, 1, 24, 2};
    Bytes data;
    for (uint32_t piece : pieces)
        for (uint32_t i = 0; i < piece; ++i) data.push_back(static_cast<uint8_t>(data.size() * 7 + 1));
    OnEvent([this, &pieces, &data](const Event &event) {
        if (event.Type() != VORNAPF_EVENT_HEADER) return;
        const uint32_t ins = event.Value(VORNAPF_TAG_HEADER)[1];
        size_t sent = 0;
        for (size_t p = 0; p < pieces.size(); ++p) {
            const uint32_t procedure = p == 0 ? ins : VORNAPF_NO_PROCEDURE;
            EXPECT_EQ(vorn_DataPut(handle_, procedure, pieces[p], data.data() + sent), 0);
            sent += pieces[p];
        }
        EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
    });
    Bytes expected = data;
    expected.insert(expected.end(), {0x90, 0x00});
    for (int command = 0; command < 100; ++command) {
        SCOPED_TRACE(command);
        Bytes response;
        ASSERT_EQ(Transmit({0x00, 0xB0, 0x00, 0x00, static_cast<uint8_t>(data.size())}, &response), 0);
        EXPECT_EQ(response, expected);
    }
}

TEST_F(CommandFlowTest, CommandDataFetchedByDataGet) {
    const Bytes pin_block = {0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The last header byte, P3, is 8 and must equal the size of the block appended next, giving a
    // TPDU of 5 + 8 = 13 bytes.
    Bytes tpdu = {0x00, 0x20, 0x00, 0x80, 0x08};
    tpdu.insert(tpdu.end(), pin_block.begin(), pin_block.end());
    // The application asks for the data either all at once (INS) or one
    // byte per procedure byte (its complement), and counts what came.
    const struct {
        const char *name;
        bool byte_by_byte;
    } cases[] = {{"all bytes after INS", false}, {"one byte after each ~INS", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler runs on another thread and stays installed after this round until it is
        // replaced. It therefore shares ownership of the vector and takes its own copy of c
        // instead of referring to the loop's variables.
        auto received = std::make_shared<Bytes>();
        OnEvent([this, c, received](const Event &event) {
            const uint8_t ins = 0x20;
            if (event.Type() == VORNAPF_EVENT_HEADER) {
                // 0x20 ^ 0xFF is 0xDF and stays within one byte. Writing ~ins would promote to int
                // first and pass 0xFFFFFFDF.
                EXPECT_EQ(vorn_DataGet(handle_, c.byte_by_byte ? ins ^ 0xFF : ins, c.byte_by_byte ? 1 : 8), 0);
            } else if (event.Type() == VORNAPF_EVENT_DATA) {
                const Bytes data = event.Value(VORNAPF_TAG_DATA);
                EXPECT_EQ(event.Number(VORNAPF_TAG_REQUESTED), data.size());
                received->insert(received->end(), data.begin(), data.end());
                // In the first case all eight bytes come in one event and the status word follows
                // directly. In the second, events one to seven each ask for one more byte and the
                // eighth answers, so nothing is requested beyond P3.
                if (received->size() < 8) {
                    EXPECT_EQ(vorn_DataGet(handle_, ins ^ 0xFF, 1), 0);
                } else {
                    EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
                }
            }
        });
        Bytes response;
        ASSERT_EQ(Transmit(tpdu, &response), 0);
        EXPECT_EQ(response, (Bytes{0x90, 0x00}));
        // The handler puts the status word only after its last insert, so the vector no longer
        // changes once Transmit has returned successfully.
        EXPECT_EQ(*received, pin_block);
    }
}

TEST_F(CommandFlowTest, NullBytesAndProcedureByteWithoutDataReachTheTerminalAsT0Allows) {
    // A NULL byte sent raw keeps the terminal waiting; the application then
    // answers the status word only.
    OnEvent([this](const Event &event) {
        if (event.Type() != VORNAPF_EVENT_HEADER) return;
        const uint8_t null_byte = 0x60;
        EXPECT_EQ(vorn_BlockPut(handle_, 0, 1, &null_byte), 0);
        EXPECT_EQ(vorn_SW12Put(handle_, 0x6A82), 0);
    });
    Bytes response;
    ASSERT_EQ(Transmit({0x00, 0xB2, 0x01, 0x0C, 0x00}, &response), 0);
    // The NULL byte is a procedure byte, not response data: 0x60 does not appear here, and 0x6A82
    // arrives high byte first.
    EXPECT_EQ(response, (Bytes{0x6A, 0x82}));
}

TEST_F(CommandFlowTest, UnansweredCommandGetsTheTimeOutStatusWordAndTheEmulatorGoesOn) {
    // No handler is set, so the headers of the next two commands go unanswered and each runs into
    // this 50 ms limit.
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_APP_TIMEOUT_MS, 50), 0);
    Bytes response;
    ASSERT_EQ(Transmit({0x00, 0x84, 0x00, 0x00, 0x08}, &response), 0);
    EXPECT_EQ(response, (Bytes{0x6F, 0x00}));
    // The late answer below is only late once the command has been given up, so the time-out event
    // is awaited before trying it.
    ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_TIMEOUT, 1));
    // The application's late answer is refused, not sent into the next
    // command.
    EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), VORNAPF_ERR_TIMED_OUT);
    EXPECT_EQ(InfoWord(VORNAPF_INFO_TIMED_OUT), 1u);

    // The status word sent on a time-out is configurable; the same unanswered command now ends
    // with 64 01 where it gave 6F 00 before.
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_TIMEOUT_SW, 0x6401), 0);
    ASSERT_EQ(Transmit({0x00, 0x84, 0x00, 0x00, 0x08}, &response), 0);
    EXPECT_EQ(response, (Bytes{0x64, 0x01}));

    // The emulator goes on: an answered command completes normally, with
    // time enough for the answer on a loaded machine.
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_APP_TIMEOUT_MS, 5000), 0);
    OnEvent([this](const Event &event) {
        if (event.Type() == VORNAPF_EVENT_HEADER) {
            EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
        }
    });
    ASSERT_EQ(Transmit({0x00, 0x84, 0x00, 0x00, 0x00}, &response), 0);
    EXPECT_EQ(response, (Bytes{0x90, 0x00}));
    // Commands that timed out are counted as commands but not as completed: two unanswered and one
    // answered make 3 and 1.
    EXPECT_EQ(InfoWord(VORNAPF_INFO_COMMANDS), 3u);
    EXPECT_EQ(InfoWord(VORNAPF_INFO_COMPLETED), 1u);
}

TEST_F(CommandFlowTest, MuteGivesTheTerminalATimeOutThenTheCardAnswersAgain) {
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_WI, 1), 0);  // work waiting time about 100 ms
    OnEvent([this](const Event &event) {
        if (event.Type() != VORNAPF_EVENT_HEADER) return;
        // Only the first command falls silent. The second Transmit carries another command number
        // and gets the plain status word from the same handler.
        if (event.Number(VORNAPF_TAG_COMMAND) == 1) {
            // 300 ms of silence is about three times the work waiting time, so the terminal gives
            // up while the card is still mute. The status word put below is accepted with 0 all
            // the same, but its bytes are dropped.
            EXPECT_EQ(vorn_Mute(handle_, 300, VORNAPF_MUTE_DISCARD), 0);
        }
        EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
    });
    Bytes response;
    EXPECT_EQ(Transmit({0x00, 0xCA, 0x00, 0x00, 0x00}, &response), VTERM_ERR_TIMEOUT);
    EXPECT_TRUE(response.empty());
    // The two bytes are 0x90 and 0x00 of the discarded status word.
    EXPECT_EQ(InfoWord(VORNAPF_INFO_BYTES_MUTED), 2u);
    EXPECT_GT(InfoWord(VORNAPF_INFO_MUTE_MS), 0u);

    // The terminal gave up after about 100 ms of the 300, so without this call the next answer
    // could still fall into the silence and be discarded too.
    ASSERT_EQ(vorn_Mute(handle_, 0, VORNAPF_MUTE_DISCARD), 0);  // the silence ends now
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_WI, 10), 0);  // about a second again: room on a loaded machine
    ASSERT_EQ(Transmit({0x00, 0xCA, 0x00, 0x00, 0x00}, &response), 0);
    EXPECT_EQ(response, (Bytes{0x90, 0x00}));
}

TEST_F(CommandFlowTest, HoldingMuteDelaysTheAnswerWithoutLosingIt) {
    OnEvent([this](const Event &event) {
        if (event.Type() != VORNAPF_EVENT_HEADER) return;
        // The silence must start before the answer is put, or the bytes would leave at once and
        // the test would show nothing.
        EXPECT_EQ(vorn_Mute(handle_, 50, VORNAPF_MUTE_HOLD), 0);
        const Bytes data = {0x01, 0x02};
        EXPECT_EQ(vorn_DataPut(handle_, 0xCA, 2, data.data()), 0);
        EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
    });
    Bytes response;
    ASSERT_EQ(Transmit({0x00, 0xCA, 0x00, 0x00, 0x02}, &response), 0);
    EXPECT_EQ(response, (Bytes{0x01, 0x02, 0x90, 0x00}));
    // Held bytes are delivered late rather than dropped, so they do not count as muted.
    EXPECT_EQ(InfoWord(VORNAPF_INFO_BYTES_MUTED), 0u);
}

// Held bytes leave when the silence ends, not when the card's timer next
// wakes for another reason: with an application time-out of a minute and a
// terminal that waits half a second, a late release shows as a time-out.
TEST_F(CommandFlowTest, HeldAnswerLeavesWhenTheSilenceEnds) {
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_APP_TIMEOUT_MS, 60000), 0);
    ASSERT_EQ(terminal_->SetWaitTime(500), 0);
    struct Case {
        const char *name;
        Bytes data;  // response data before the status word, if any
    };
    const Case cases[] = {{"status word only", {}}, {"data and status word", {0x01, 0x02}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnEvent([this, data = c.data](const Event &event) {
            if (event.Type() != VORNAPF_EVENT_HEADER) return;
            EXPECT_EQ(vorn_Mute(handle_, 30, VORNAPF_MUTE_HOLD), 0);
            if (!data.empty()) {
                EXPECT_EQ(vorn_DataPut(handle_, 0xCA, static_cast<uint32_t>(data.size()), data.data()), 0);
            }
            EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), 0);
        });
        Bytes response;
        ASSERT_EQ(Transmit({0x00, 0xCA, 0x00, 0x00, static_cast<uint8_t>(c.data.size())}, &response), 0);
        Bytes expected = c.data;
        expected.insert(expected.end(), {0x90, 0x00});
        EXPECT_EQ(response, expected);
    }
}

TEST_F(CommandFlowTest, MutedCardGivesNoAtr) {
    ASSERT_EQ(terminal_->SetWaitTime(50), 0);
    ASSERT_EQ(vorn_Mute(handle_, 1000, VORNAPF_MUTE_DISCARD), 0);
    EXPECT_EQ(ColdReset(), VTERM_ERR_TIMEOUT);
    ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_RESET, 2));
    EXPECT_TRUE(Events().back().Value(VORNAPF_TAG_ATR).empty());
}

TEST_F(CommandFlowTest, PpsPolicies) {
    const Bytes request = {0xFF, 0x10, 0x13, 0xFC};
    const struct {
        const char *name;
        uint32_t policy;
        Bytes sent;
        int32_t status;
        Bytes answer;
        uint8_t reported;
    } cases[] = {
        {"echoed", VORNAPF_PPS_ECHOED, request, 0, request, VORNAPF_PPS_ECHOED},
        {"ignored", VORNAPF_PPS_IGNORED, request, VTERM_ERR_TIMEOUT, {}, VORNAPF_PPS_IGNORED},
        {"application", VORNAPF_PPS_APPLICATION, request, 0, {0xFF, 0x00, 0xFF}, VORNAPF_PPS_APPLICATION},
        {"bad check byte", VORNAPF_PPS_ECHOED, {0xFF, 0x10, 0x13, 0x00}, VTERM_ERR_TIMEOUT, {},
         VORNAPF_PPS_MALFORMED},
    };
    ASSERT_EQ(terminal_->SetWaitTime(100), 0);
    size_t pps_events = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetCfgWord(VORNAPF_CFG_PPS_POLICY, c.policy), 0);
        OnEvent([this](const Event &event) {
            if (event.Type() != VORNAPF_EVENT_PPS ||
                event.Number(VORNAPF_TAG_PPS_ANSWER) != VORNAPF_PPS_APPLICATION) {
                return;
            }
            const uint8_t defaults[] = {0xFF, 0x00, 0xFF};
            EXPECT_EQ(vorn_BlockPut(handle_, 0, sizeof defaults, defaults), 0);
        });
        ASSERT_EQ(ColdReset(), 0);
        uint8_t answer[8];
        uint32_t length = sizeof answer;
        EXPECT_EQ(terminal_->Pps(c.sent.data(), static_cast<uint32_t>(c.sent.size()), answer, &length),
                  c.status);
        EXPECT_EQ(Bytes(answer, answer + length), c.answer);
        ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_PPS, ++pps_events));
        const Event event = Events().back();
        EXPECT_EQ(event.Value(VORNAPF_TAG_PPS), c.sent);
        EXPECT_EQ(event.Number(VORNAPF_TAG_PPS_ANSWER), c.reported);
    }
    // Only the echoed request changed the card's timing.
    EXPECT_EQ(ReadCfg()[VORNAPF_CFG_DI], 4u);
}

TEST_F(CommandFlowTest, RefusedMethodValues) {
    const uint8_t bytes[VORNAPF_BLOCK_MAX + 1] = {};
    const struct {
        const char *name;
        int32_t status;
        int32_t expected;
    } cases[] = {
        {"SW12Put above 16 bits", vorn_SW12Put(handle_, 0x10000), VORNAPF_ERR_PARAM},
        {"SW12Put without a command", vorn_SW12Put(handle_, 0x9000), VORNAPF_ERR_NO_COMMAND},
        {"DataPut without a command", vorn_DataPut(handle_, 0xB0, 1, bytes), VORNAPF_ERR_NO_COMMAND},
        {"DataPut of 257 bytes", vorn_DataPut(handle_, 0xB0, 257, bytes), VORNAPF_ERR_LENGTH},
        {"DataPut procedure 0x101", vorn_DataPut(handle_, 0x101, 1, bytes), VORNAPF_ERR_PARAM},
        {"DataGet of 257 bytes", vorn_DataGet(handle_, 0xB0, 257), VORNAPF_ERR_LENGTH},
        {"BlockPut flag 2", vorn_BlockPut(handle_, 2, 1, bytes), VORNAPF_ERR_PARAM},
        {"BlockPut of 1025 bytes", vorn_BlockPut(handle_, 0, 1025, bytes), VORNAPF_ERR_LENGTH},
        {"Mute mode 2", vorn_Mute(handle_, 10, 2), VORNAPF_ERR_PARAM},
        {"Mute beyond ten minutes", vorn_Mute(handle_, VORNAPF_MUTE_MAX_MS + 1, 0), VORNAPF_ERR_PARAM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.expected);
    }
    ASSERT_EQ(terminal_->PowerOff(), 0);
    EXPECT_EQ(vorn_SW12Put(handle_, 0x9000), VORNAPF_ERR_NOT_POWERED);
    EXPECT_EQ(vorn_BlockPut(handle_, 0, 1, bytes), VORNAPF_ERR_NOT_POWERED);
}

// The data goes out through the link and returns through the callback on another thread, so the
// test has to wait for it before comparing.
TEST_F(CommandFlowTest, SysCbToTheEmulatorComesBackAsAnEchoEvent) {
    const Bytes note = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(vorn_SysCB(handle_, static_cast<uint32_t>(note.size()), note.data()), 0);
    ASSERT_TRUE(WaitForEvents(VORNAPF_EVENT_ECHO, 1));
    EXPECT_EQ(Events().back().Value(VORNAPF_TAG_ECHO), note);
}

}  // namespace
}  // namespace vorn::testing
