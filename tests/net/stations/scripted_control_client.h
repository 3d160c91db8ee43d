// scripted_control_client.h - the test's side of "VTEST:C" (scripted_control.h):
// a scripted emulator at a station in another process, driven as the one of
// this process is. The station's netobj class "VTEST" must be registered on
// the current station (vorn::tool::NetobjClass) while the client is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/records.h"
#include "support/scripted_emulator.h"

namespace vorn::testing {

class ScriptedControlClient final : public RemoteScriptedEmulator {
public:
    ScriptedControlClient() = default;
    ~ScriptedControlClient() override;
    ScriptedControlClient(const ScriptedControlClient &) = delete;
    ScriptedControlClient &operator=(const ScriptedControlClient &) = delete;

    // Finds the control driver of station node.
    int32_t Open(uint32_t node);

    void Script(uint8_t type, const ScriptedAnswer &answer) override;
    void ScriptEvery(const ScriptedAnswer &answer) override;
    std::vector<ReceivedMessage> Received() const override;
    bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const override;
    void ClearReceived() override;
    std::string EventPath() const override;
    int32_t SendEvent(const std::vector<uint8_t> &data) override;

private:
    // One request; the handler's status, the reply in *reply.
    int32_t Call(uint8_t op, const std::vector<uint8_t> &args, std::vector<uint8_t> *reply = nullptr) const;

    DrvRecord *proxy_ = nullptr;
};

}  // namespace vorn::testing
