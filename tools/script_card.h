// script_card.h - the PC application of `vorn card`: its event callback
// answers each command as the script's rules say, through the link's
// handle, keeping the card's small state (selected application, PIN tries,
// the data a GET RESPONSE still has to fetch), and logs one line per
// exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "card_script.h"
#include "vorn/vorn.h"

namespace vorn::tool {

class ScriptCard {
public:
    explicit ScriptCard(const CardScript &script);

    static int32_t CallBack(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param);
    void SetHandle(DrvRecord *handle);

    uint32_t Exchanges() const;
    uint32_t Problems() const;

private:
    struct Answer {
        std::vector<uint8_t> data;
        uint16_t sw = 0x9000;
        std::string why;  // the rule, or what the card did by itself
    };

    int32_t OnEvent(const uint8_t *data, uint32_t length);
    int32_t OnHeader(const uint8_t *header);
    int32_t OnData(const uint8_t *data, size_t length);
    const CardRule *Find(const uint8_t *header, const uint8_t *data, size_t length, bool with_data) const;
    Answer Decide(const CardRule *rule, const uint8_t *data, size_t length);
    Answer PinAnswer(const CardRule &rule, const uint8_t *data, size_t length);
    int32_t Respond(const CardRule *rule, Answer answer, bool carried_data);
    int32_t GetResponse();
    void Log(const std::string &response, const std::string &why);

    const CardScript &script_;
    mutable std::mutex mutex_;  // the callback's state against the readers of the counters
    DrvRecord *handle_ = nullptr;

    // The command under way, from its header to its answer.
    uint8_t header_[5] = {};
    std::vector<uint8_t> command_data_;
    std::chrono::steady_clock::time_point started_;

    std::string selected_;
    std::map<std::string, std::vector<uint8_t>> pin_values_;
    std::map<std::string, uint32_t> tries_left_;
    Answer pending_;  // what GET RESPONSE fetches after 61xx
    bool has_pending_ = false;

    uint32_t exchanges_ = 0;
    uint32_t problems_ = 0;
};

}  // namespace vorn::tool
