// apdu_reader.h - the reader's half of T=0 above the byte level: it turns
// one command APDU, as a PC/SC client sends it, into the T=0 exchanges with
// the card (ISO/IEC 7816-3 and -4) and gives back one response APDU.
//
//   case 1   CLA INS P1 P2          -> header with P3 = 00
//   case 2   CLA INS P1 P2 Le       -> header with P3 = Le (00 means 256)
//   case 3   CLA INS P1 P2 Lc data  -> header with P3 = Lc, then the data
//   case 4   ... Lc data Le         -> as case 3; Le stays with the reader
//
// 61xx from the card: GET RESPONSE with P3 = xx, as often as the card asks,
// the data joined; the client never sees 61xx. 6Cxx: the command again with
// P3 = xx. The procedure bytes (INS, INS xor FF, NULL) are the terminal's
// business one level down. T=0 carries no extended lengths: such an APDU,
// and one whose lengths do not add up, is answered 6700 by the reader itself
// without reaching the card.
#pragma once

#include <cstdint>

#include "virtual_terminal.h"
#include "vornapf/vornapf.h"

namespace vornapf {

class ApduReader {
public:
    // Status words the reader gives itself.
    static constexpr uint16_t kWrongLength = 0x6700;
    // A response APDU is at most this long, however often the card asks for
    // GET RESPONSE: what is beyond is not fetched, and the status word the
    // card gave last ends the response.
    static constexpr uint32_t kResponseMax = 4096 + 2;

    explicit ApduReader(VirtualTerminal &terminal) : terminal_(terminal) {}

    // 0 and the response APDU (data, SW1, SW2) in response (*response_length:
    // room in, at least 2; length out), or the terminal's status when the
    // card did not answer (time-out, not powered, a byte T=0 forbids).
    int32_t Transmit(const uint8_t *apdu, uint32_t length, uint8_t *response,
                     uint32_t *response_length);

private:
    // One T=0 exchange into tpdu_response_; 0 or the terminal's status.
    int32_t Exchange(const uint8_t *tpdu, uint32_t length, const char *note);

    VirtualTerminal &terminal_;
    uint8_t tpdu_[5 + 255] = {};
    uint8_t tpdu_response_[VORNAPF_TRANSFER_MAX + 2] = {};
    uint32_t tpdu_response_length_ = 0;
};

}  // namespace vornapf
