// demo_application.h - the PC application of `vorn demo`: its event callback
// answers each command of the demo card through the link's handle, and
// remembers what it sent so that the demo can compare it with what the
// terminal received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vorn/vorn.h"

namespace vorn::tool {

class DemoApplication {
public:
    // The callback given to vorn_New, with the application as its parameter.
    static int32_t CallBack(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param);

    void SetHandle(DrvRecord *handle);
    // What the application sent toward the terminal for a command (response
    // data and status word), by the emulator's command number.
    std::vector<uint8_t> SentFor(uint32_t command) const;
    // Waits until `count` events of `type` have arrived.
    bool WaitForEvents(uint8_t type, uint32_t count, std::chrono::milliseconds limit);
    uint32_t EventsReceived() const;
    std::vector<std::string> Problems() const;

private:
    int32_t OnEvent(const uint8_t *data, uint32_t length);
    int32_t AnswerHeader(uint32_t command, const uint8_t *header);
    int32_t AnswerData(uint32_t command, const uint8_t *data, uint32_t length);
    int32_t Send(uint32_t command, uint32_t procedure, const std::vector<uint8_t> &data, uint16_t sw);
    void Problem(std::string text);

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    DrvRecord *handle_ = nullptr;
    std::map<uint8_t, uint32_t> received_by_type_;
    uint32_t received_ = 0;
    std::map<uint32_t, std::vector<uint8_t>> sent_;
    std::map<uint32_t, const uint8_t *> pending_header_;  // command -> demo card header
    std::vector<std::string> problems_;
};

}  // namespace vorn::tool
