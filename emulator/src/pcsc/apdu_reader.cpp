#include "apdu_reader.h"

#include <algorithm>
#include <cstring>

#include "vornapf/vornapf.h"

namespace vornapf {
namespace {

constexpr uint8_t kGetResponse = 0xC0;
constexpr uint32_t kExchangesMax = 64;

void PutStatus(uint16_t sw, uint8_t *response, uint32_t *response_length) {
    response[0] = static_cast<uint8_t>(sw >> 8);
    response[1] = static_cast<uint8_t>(sw);
    *response_length = 2;
}

}  // namespace

int32_t ApduReader::Exchange(const uint8_t *tpdu, uint32_t length, const char *note) {
    tpdu_response_length_ = sizeof tpdu_response_;
    if (note != nullptr) terminal_.NoteForCapture(note);
    const int32_t status = terminal_.Transmit(tpdu, length, tpdu_response_, &tpdu_response_length_);
    if (status == 0 && tpdu_response_length_ < 2) return VTERM_ERR_PROTOCOL;
    return status;
}

int32_t ApduReader::Transmit(const uint8_t *apdu, uint32_t length, uint8_t *response,
                             uint32_t *response_length) {
    if (apdu == nullptr || response == nullptr || response_length == nullptr || *response_length < 2) {
        return VTERM_ERR_PARAM;
    }
    const uint32_t room = std::min(*response_length, kResponseMax);
    *response_length = 0;
    if (length < 4) {
        PutStatus(kWrongLength, response, response_length);
        return 0;
    }
    std::memcpy(tpdu_, apdu, 4);
    uint32_t tpdu_length = 5;
    bool expects_data = false;  // case 2: P3 is Le, and 6Cxx may correct it
    if (length == 4) {
        tpdu_[4] = 0;  // case 1
    } else if (length == 5) {
        tpdu_[4] = apdu[4];  // case 2
        expects_data = true;
    } else {
        const uint32_t lc = apdu[4];
        // Lc 00 opens an extended length, which T=0 cannot carry.
        if (lc == 0 || (length != 5 + lc && length != 6 + lc)) {
            PutStatus(kWrongLength, response, response_length);
            return 0;
        }
        std::memcpy(tpdu_ + 4, apdu + 4, 1 + lc);  // cases 3 and 4
        tpdu_length = 5 + lc;
    }

    int32_t status = Exchange(tpdu_, tpdu_length, nullptr);
    if (status != 0) return status;
    uint32_t filled = 0;
    bool reissued = false;
    // A card that answers every GET RESPONSE with 61xx and no data would
    // keep the reader (and every client of it) forever.
    for (uint32_t exchanges = 1;; ++exchanges) {
        const uint32_t data = tpdu_response_length_ - 2;
        const uint8_t sw1 = tpdu_response_[data];
        const uint8_t sw2 = tpdu_response_[data + 1];
        if (sw1 == 0x6C && expects_data && !reissued) {
            // Wrong Le: the same command with the length the card names.
            tpdu_[4] = sw2;
            reissued = true;
            status = Exchange(tpdu_, 5, "6Cxx: command re-issued with the card's length");
            if (status != 0) return status;
            continue;
        }
        // Data that come with 61xx are kept, as those that end the response.
        const uint32_t kept = std::min(data, room - 2 - filled);
        std::memcpy(response + filled, tpdu_response_, kept);
        filled += kept;
        if (sw1 != 0x61 || filled + 2 >= room || exchanges >= kExchangesMax) {
            response[filled] = sw1;
            response[filled + 1] = sw2;
            *response_length = filled + 2;
            return 0;
        }
        // 61xx: the card holds xx bytes more (00: 256).
        const uint8_t get_response[5] = {static_cast<uint8_t>(apdu[0] & 0x03), kGetResponse, 0, 0, sw2};
        std::memcpy(tpdu_, get_response, sizeof get_response);
        expects_data = true;
        reissued = false;
        status = Exchange(tpdu_, 5, "61xx: GET RESPONSE issued by the reader");
        if (status != 0) return status;
    }
}

}  // namespace vornapf
