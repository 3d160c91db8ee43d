// terminal_protocol.h - the requests of a station host's terminal driver
// "VTERM:T", through which a PC drives the virtual terminal at the emulator's
// station: one operation byte, then its arguments; the reply carries what the
// terminal call gave back, and the handler's status is the call's status.
#pragma once

#include <cstdint>

namespace vorn::tool::terminal {

inline constexpr char kClassName[] = "VTERM";
inline constexpr char kDriverName[] = "VTERM:T";
inline constexpr uint32_t kExchangeSize = 1400;  // one net_Transact

enum Operation : uint8_t {
    kOpen = 1,      // nothing more
    kReset = 2,     // kind (1 byte); reply: the ATR
    kPps = 3,       // the PPS request; reply: its answer
    kTransmit = 4,  // the TPDU; reply: response data and SW1 SW2
    kPowerOff = 5,  // nothing more
    kClose = 6,     // nothing more
    kSetWaitTime = 7,   // milliseconds (4 bytes, big-endian)
    kTransmitApdu = 8,  // the command APDU; reply: response data and SW1 SW2
};

}  // namespace vorn::tool::terminal
