// The reader's APDU level over T=0: what a PC/SC client sends, as the card
// and the client each see it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "emulator_session.h"
#include "support/temp_folder.h"
#include "vornapf/vornapf_pcsc.h"

namespace vorn::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The size of this record is the only P3 that the card accepts for INS B0. Both constants also set
// the low byte of a status word: four bytes here give 6C04, and the five bytes of kFci give 6105
// or 6C05.
const Bytes kRecord = {0x11, 0x22, 0x33, 0x44};
const Bytes kFci = {0x6F, 0x03, 0x84, 0x01, 0xA0};

// A card that answers as a T=0 card must: case 2 only with the right P3
// (else 6Cxx), case 4 by 61xx and GET RESPONSE.
class ApduReaderTest : public EmulatorSession {
protected:
    void SetUp() override {
        EmulatorSession::SetUp();
        ASSERT_EQ(ColdReset(), 0);
        OnEvent([this](const Event &event) { Answer(event); });
    }

    // The card's side of an exchange. A header event either ends the command with a status word or
    // asks for the command data; in the second case the command stays open until the data event
    // arrives, and the branch at the end sends its status. Other events, such as resets, pass
    // without an answer.
    void Answer(const Event &event) {
        if (event.Type() == VORNAPF_EVENT_HEADER) {
            const Bytes h = event.Value(VORNAPF_TAG_HEADER);
            headers_seen_.push_back(h);
            // The header is CLA INS P1 P2 P3, so h[1] selects the command and h[4] is the length
            // the reader asked for or announced.
            switch (h[1]) {
            case 0x10:
                vorn_SW12Put(handle_, 0x9000);
                return;
            case 0xB0:
                // P3 is compared as the raw byte: Le 00, which means 256 to the client, arrives as
                // 0 and not as 4, so the answer is 6C04 and the reader has to repeat the header
                // with P3 04.
                if (h[4] != kRecord.size()) {
                    vorn_SW12Put(handle_, 0x6C00u | static_cast<uint32_t>(kRecord.size()));
                } else {
                    // Passing INS itself as the procedure byte tells a T=0 reader that the data
                    // follows in one run; the status word must come after it.
                    vorn_DataPut(handle_, h[1], 4, kRecord.data());
                    vorn_SW12Put(handle_, 0x9000);
                }
                return;
            case 0xD6:
            case 0xA4:
                // The data event is handled without its header, so INS is kept here to choose
                // between 61xx and 9000 later.
                last_ins_ = h[1];
                vorn_DataGet(handle_, h[1], h[4]);
                return;
            case 0xC0:
                if (h[4] != kFci.size()) {
                    vorn_SW12Put(handle_, 0x6C00u | static_cast<uint32_t>(kFci.size()));
                } else {
                    vorn_DataPut(handle_, h[1], static_cast<uint32_t>(kFci.size()), kFci.data());
                    vorn_SW12Put(handle_, 0x9000);
                }
                return;
            default:
                vorn_SW12Put(handle_, 0x6D00);
                return;
            }
        }
        if (event.Type() == VORNAPF_EVENT_DATA) {
            // This replaces what was there rather than adding to it, which is enough because the
            // whole of P3 is requested in a single vorn_DataGet.
            data_seen_ = event.Value(VORNAPF_TAG_DATA);
            vorn_SW12Put(handle_, last_ins_ == 0xA4 ? 0x6100u | static_cast<uint32_t>(kFci.size()) : 0x9000u);
        }
    }

    int32_t TransmitApdu(const Bytes &apdu, Bytes *response) {
        uint8_t buffer[300];
        uint32_t length = sizeof buffer;
        const int32_t status =
            terminal_->TransmitApdu(apdu.data(), static_cast<uint32_t>(apdu.size()), buffer, &length);
        response->assign(buffer, buffer + length);
        return status;
    }

    std::vector<Bytes> headers_seen_;  // on the callback's worker, read after the exchange
    Bytes data_seen_;
    uint8_t last_ins_ = 0;
};

// Each row gives the client's view (response) beside the card's view (headers and data). Rows with
// no headers show that the reader answered alone and the card saw nothing.
TEST_F(ApduReaderTest, EachCaseBecomesItsT0Exchanges) {
    const struct {
        const char *name;
        Bytes apdu;
        Bytes response;
        std::vector<Bytes> headers;  // what the card saw, in order
        Bytes data;                  // command data the card received
    } cases[] = {
        {"case 1", {0x00, 0x10, 0x01, 0x02}, {0x90, 0x00}, {{0x00, 0x10, 0x01, 0x02, 0x00}}, {}},
        {"case 2, right Le", {0x00, 0xB0, 0x00, 0x00, 0x04}, {0x11, 0x22, 0x33, 0x44, 0x90, 0x00},
         {{0x00, 0xB0, 0x00, 0x00, 0x04}}, {}},
        {"case 2, Le 00 (256): 6Cxx re-issues", {0x00, 0xB0, 0x00, 0x00, 0x00},
         {0x11, 0x22, 0x33, 0x44, 0x90, 0x00},
         {{0x00, 0xB0, 0x00, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x04}}, {}},
        {"case 3", {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAB, 0xCD}, {0x90, 0x00},
         {{0x00, 0xD6, 0x00, 0x00, 0x02}}, {0xAB, 0xCD}},
        {"case 4: GET RESPONSE after 61xx, hidden from the client",
         {0x00, 0xA4, 0x04, 0x00, 0x02, 0xA0, 0x01, 0x00},
         {0x6F, 0x03, 0x84, 0x01, 0xA0, 0x90, 0x00},
         {{0x00, 0xA4, 0x04, 0x00, 0x02}, {0x00, 0xC0, 0x00, 0x00, 0x05}}, {0xA0, 0x01}},
        {"extended length: 6700 from the reader", {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x67, 0x00}, {}, {}},
        {"Lc that does not add up: 6700", {0x00, 0xD6, 0x00, 0x00, 0x05, 0x01}, {0x67, 0x00}, {}, {}},
        {"too short: 6700", {0x00, 0x10, 0x00}, {0x67, 0x00}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole table, so what one row recorded must go before the
        // next is compared.
        headers_seen_.clear();
        data_seen_.clear();
        Bytes response;
        // Status 0 is expected for the 6700 rows too: a refused APDU is still an answered one, and
        // the refusal travels in the response.
        ASSERT_EQ(TransmitApdu(c.apdu, &response), 0);
        EXPECT_EQ(response, c.response);
        EXPECT_EQ(headers_seen_, c.headers);
        EXPECT_EQ(data_seen_, c.data);
    }
}

TEST_F(ApduReaderTest, SilentCardIsATimeOutAndTheNextCommandWorks) {
    uint32_t block[VORN_CFG_WORDS];
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    block[VORNAPF_CFG_WI] = 1;  // a waiting time of about 100 ms
    ASSERT_EQ(vorn_Cfg(handle_, block), 0);
    // With the discard mode the two status bytes are dropped, not sent late, so they cannot turn
    // up as the answer to the next command.
    ASSERT_EQ(vorn_Mute(handle_, 300, VORNAPF_MUTE_DISCARD), 0);
    Bytes response;
    EXPECT_EQ(TransmitApdu({0x00, 0x10, 0x00, 0x00}, &response), VTERM_ERR_TIMEOUT);
    // The application answered at once; the silence swallowed it.
    EXPECT_EQ(InfoWord(VORNAPF_INFO_BYTES_MUTED), 2u);
    // Ending the silence explicitly keeps the second command from depending on how much of the 300
    // has run out. No reset follows, so the session itself must survive the time-out.
    ASSERT_EQ(vorn_Mute(handle_, 0, VORNAPF_MUTE_DISCARD), 0);
    ASSERT_EQ(TransmitApdu({0x00, 0x10, 0x00, 0x00}, &response), 0);
    EXPECT_EQ(response, (Bytes{0x90, 0x00}));
}

// Runs a shell command and returns what it wrote to standard output; callers add 2>&1 to get error
// text as well. The result is empty if the pipe cannot be opened.
std::string Output(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST_F(ApduReaderTest, CaptureDecodesAsIso7816) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    const std::string folder = MakeTempFolder("vorn-capture");
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/select.pcapng";
    ASSERT_EQ(vornapf_CaptureStart(file.c_str()), 0);
    // SetUp has already reset the card, before the capture began; this second reset puts an ATR
    // into the file.
    ASSERT_EQ(ColdReset(), 0);
    Bytes response;
    // A case 4 command, so that one APDU yields both the select exchange and the reader's own GET
    // RESPONSE.
    ASSERT_EQ(TransmitApdu({0x00, 0xA4, 0x04, 0x00, 0x02, 0xA0, 0x01, 0x00}, &response), 0);
    ASSERT_EQ(SetCfgWord(VORNAPF_CFG_WI, 1), 0);
    ASSERT_EQ(vorn_Mute(handle_, 300, VORNAPF_MUTE_DISCARD), 0);
    EXPECT_EQ(TransmitApdu({0x00, 0x10, 0x00, 0x00}, &response), VTERM_ERR_TIMEOUT);
    // Stopping comes before tshark reads the file, and status 0 here also says that no packet was
    // lost.
    EXPECT_EQ(vornapf_CaptureStop(), 0);

    const std::string summary = Output("tshark -r '" + file + "' 2>&1");
    EXPECT_NE(summary.find("ATR"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Select file"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Response APDU (to Select file)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Get response"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Malformed"), std::string::npos) << summary;
    // Packet comments are not part of the default listing, so they are printed as a field of their
    // own in a second run.
    const std::string comments = Output("tshark -r '" + file + "' -T fields -e frame.comment 2>&1");
    EXPECT_NE(comments.find("T=0 procedure bytes: A4"), std::string::npos) << comments;
    EXPECT_NE(comments.find("GET RESPONSE issued by the reader"), std::string::npos) << comments;
    EXPECT_NE(comments.find("time-out"), std::string::npos) << comments;
    std::filesystem::remove_all(folder);
}

TEST(CaptureTest, UnwritableFileIsRefused) {
    EXPECT_EQ(vornapf_CaptureStart("no-such-folder/x/capture.pcapng"), VORNAPF_ERR_CAPTURE);
    EXPECT_EQ(vornapf_CaptureStart(nullptr), VORNAPF_ERR_CAPTURE);
}

// A capture that could not keep every packet says so when it stops: here the
// file may grow no further than its headers, as on a full disk, so the
// command's packet cannot be written.
TEST_F(ApduReaderTest, CaptureThatLostPacketsFailsToStop) {
    const std::string folder = MakeTempFolder("vorn-capture");
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/lost.pcapng";
    ASSERT_EQ(vornapf_CaptureStart(file.c_str()), 0);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit full = before;
    // Only the soft limit is lowered, to the size the file has now. The hard limit stays, so the
    // process may raise the soft one again without privileges.
    full.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(file));
    // The default action of SIGXFSZ ends the process; when it is ignored, a write past the limit
    // just fails with an error.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    Bytes response;
    // The status is only stored here and checked later: the limit holds for the whole process, and
    // a fatal assertion at this point would leave the test with it still in place.
    const int32_t sent = TransmitApdu({0x00, 0x10, 0x00, 0x00}, &response);
    // The limit goes back before the handler, so that no write can exceed it while the default
    // action is active.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(sent, 0);  // the card is not held up by its capture
    EXPECT_EQ(vornapf_CaptureStop(), VORNAPF_ERR_CAPTURE);
    // The next capture starts with a clean slate.
    ASSERT_EQ(vornapf_CaptureStart(file.c_str()), 0);
    EXPECT_EQ(vornapf_CaptureStop(), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorn::testing
