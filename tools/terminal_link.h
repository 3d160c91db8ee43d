// terminal_link.h - the virtual terminal as the demo and the tests drive it: in this
// process (the emulator's own functions), or at an emulator station in
// another process (through that station's terminal driver).
#pragma once

#include <cstdint>
#include <memory>

namespace vorn::tool {

class TerminalLink {
public:
    virtual ~TerminalLink() = default;
    // As vterm_Open .. vterm_SetWaitTime; Close detaches (also when not open).
    virtual int32_t Open(uint32_t station) = 0;
    virtual int32_t Reset(uint32_t kind, uint8_t *atr, uint32_t *atr_length) = 0;
    virtual int32_t Pps(const uint8_t *request, uint32_t length, uint8_t *response, uint32_t *response_length) = 0;
    virtual int32_t Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response, uint32_t *response_length) = 0;
    virtual int32_t TransmitApdu(const uint8_t *apdu, uint32_t length, uint8_t *response,
                                 uint32_t *response_length) = 0;
    virtual int32_t PowerOff() = 0;
    virtual int32_t SetWaitTime(uint32_t milliseconds) = 0;
    virtual void Close() = 0;
};

// The terminal of the emulator running in this process.
std::unique_ptr<TerminalLink> LocalTerminal();

}  // namespace vorn::tool
