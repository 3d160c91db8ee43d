// scripted_control.h - the scripted emulator as an application file
// (VORNSCR.SRE) that a `vorn station` starts, and the driver "VTEST:C" that
// it opens beside VORN:Y on that station, through which a test in another
// process scripts it and reads what it received. One request per call: the
// operation byte, then its arguments; the handler's status is the call's.
//   kScript            type (1), status (4), the reply           -
//   kReceived          -                    per message: type (1), ran on
//                                           the station (1), room (4),
//                                           length (4), the bytes
//   kClearReceived     -                                         -
//   kEventPath         -                                         the path
//   kSendEvent         the data                                  -
//   kWaitForReceived   count (4), limit in ms (4)                - (KZ_ERR_TIMEOUT)
//   kScriptEvery       status (4), the reply                     -
// Words are big-endian.
#pragma once

#include <cstdint>

namespace vorn::testing::scripted_control {

inline constexpr char kAppFile[] = "VORNSCR.SRE";
inline constexpr char kClassName[] = "VTEST";
inline constexpr char kDriverName[] = "VTEST:C";
inline constexpr char kDriverShortName[] = "C";
// Room of every request and its reply.
inline constexpr uint32_t kMessageSize = 256 * 1024;

enum Operation : uint8_t {
    kScript = 1,
    kReceived = 2,
    kClearReceived = 3,
    kEventPath = 4,
    kSendEvent = 5,
    kWaitForReceived = 6,
    kScriptEvery = 7,
};

}  // namespace vorn::testing::scripted_control
