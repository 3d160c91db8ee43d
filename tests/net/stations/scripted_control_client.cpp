#include "scripted_control_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "framework/release.h"
#include "kezo/harness.h"
#include "remote/wire.h"
#include "scripted_control.h"

namespace vorn::testing {

namespace control = scripted_control;

ScriptedControlClient::~ScriptedControlClient() { ReleaseAndClear(proxy_); }

int32_t ScriptedControlClient::Open(uint32_t node) {
    char path[96];
    std::snprintf(path, sizeof path, ":Network:Station%02X:%s", node, control::kDriverName);
    return drv_Find(path, 0, &proxy_, 0);
}

int32_t ScriptedControlClient::Call(uint8_t op, const std::vector<uint8_t> &args, std::vector<uint8_t> *reply) const {
    if (proxy_ == nullptr) return KZ_ERR_NOTOPEN;
    void *message = nullptr;
    if (const int32_t status = net_MsgOpen(&message, proxy_, control::kMessageSize)) return status;
    int32_t status = net_MsgPut(message, 0, 1, &op);
    if (status == 0 && !args.empty()) status = net_MsgPut(message, 0, static_cast<uint32_t>(args.size()), args.data());
    if (status == 0) status = net_MsgSend(message, 0);
    if (reply != nullptr) {
        reply->clear();
        uint8_t buffer[4096];
        for (;;) {
            uint32_t length = sizeof buffer;
            if (net_MsgGet(message, 0, &length, buffer) != 0 || length == 0) break;
            reply->insert(reply->end(), buffer, buffer + length);
        }
    }
    Release(message);
    return status;
}

void ScriptedControlClient::Script(uint8_t type, const ScriptedAnswer &answer) {
    std::vector<uint8_t> args = {type, 0, 0, 0, 0};
    wire::PutBe32(args.data() + 1, static_cast<uint32_t>(answer.Status));
    args.insert(args.end(), answer.Reply.begin(), answer.Reply.end());
    EXPECT_EQ(Call(control::kScript, args), 0) << "the scripted emulator's station took no script";
}

void ScriptedControlClient::ScriptEvery(const ScriptedAnswer &answer) {
    std::vector<uint8_t> args(4);
    wire::PutBe32(args.data(), static_cast<uint32_t>(answer.Status));
    args.insert(args.end(), answer.Reply.begin(), answer.Reply.end());
    EXPECT_EQ(Call(control::kScriptEvery, args), 0) << "the scripted emulator's station took no script";
}

std::vector<ReceivedMessage> ScriptedControlClient::Received() const {
    std::vector<uint8_t> reply;
    std::vector<ReceivedMessage> messages;
    EXPECT_EQ(Call(control::kReceived, {}, &reply), 0) << "the scripted emulator's station did not answer";
    size_t at = 0;
    while (at + 10 <= reply.size()) {
        ReceivedMessage message;
        message.Type = reply[at];
        const bool on_station = reply[at + 1] != 0;
        message.Room = wire::GetBe32(reply.data() + at + 2);
        const uint32_t length = wire::GetBe32(reply.data() + at + 6);
        at += 10;
        if (at + length > reply.size()) break;
        message.Bytes.assign(reply.begin() + static_cast<std::ptrdiff_t>(at),
                             reply.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        EXPECT_TRUE(on_station) << "a message of type " << int{message.Type}
                                << " handled on another station than the emulator's";
        messages.push_back(std::move(message));
    }
    EXPECT_EQ(at, reply.size()) << "a list of received messages that does not add up";
    return messages;
}

// In waits of at most a second each, well inside the network's time-out.
bool ScriptedControlClient::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto wait = std::max(std::chrono::milliseconds(0), std::min(left, std::chrono::milliseconds(1000)));
        std::vector<uint8_t> args(8);
        wire::PutBe32(args.data(), static_cast<uint32_t>(count));
        wire::PutBe32(args.data() + 4, static_cast<uint32_t>(wait.count()));
        const int32_t status = Call(control::kWaitForReceived, args);
        if (status == 0) return true;
        if (status != KZ_ERR_TIMEOUT || left <= std::chrono::milliseconds(0)) return false;
    }
}

void ScriptedControlClient::ClearReceived() {
    EXPECT_EQ(Call(control::kClearReceived, {}), 0) << "the scripted emulator's station did not answer";
}

std::string ScriptedControlClient::EventPath() const {
    std::vector<uint8_t> reply;
    EXPECT_EQ(Call(control::kEventPath, {}, &reply), 0) << "the scripted emulator's station did not answer";
    return std::string(reply.begin(), reply.end());
}

int32_t ScriptedControlClient::SendEvent(const std::vector<uint8_t> &data) {
    return Call(control::kSendEvent, data);
}

}  // namespace vorn::testing
