// terminal_driver.h - the virtual terminal as a test drives it: the
// emulator's own functions when its station is in this process, or a station
// host's terminal driver "VTERM:T" when the station is a `vorn station` of
// its own (remote_terminal.h). The calls are those of vterm_*.
#pragma once

#include <cstdint>

namespace vorn::testing {

class TerminalDriver {
public:
    virtual ~TerminalDriver() = default;
    virtual int32_t Open(uint32_t station) = 0;
    virtual int32_t Reset(uint32_t kind, uint8_t *atr, uint32_t *atr_length) = 0;
    virtual int32_t Pps(const uint8_t *request, uint32_t length, uint8_t *response, uint32_t *response_length) = 0;
    virtual int32_t Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response, uint32_t *response_length) = 0;
    virtual int32_t TransmitApdu(const uint8_t *apdu, uint32_t length, uint8_t *response,
                                 uint32_t *response_length) = 0;
    virtual int32_t PowerOff() = 0;
    virtual int32_t SetWaitTime(uint32_t milliseconds) = 0;
    // Detaches from the terminal; harmless when not open.
    virtual void Close() = 0;
};

}  // namespace vorn::testing
