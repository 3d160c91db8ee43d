// dispatcher.h - executes a received method message on a local driver.
#pragma once

#include "framework/records.h"

namespace vorn {

// Runs a request on the target driver's method slots: the RequestHandler of
// the emulator's driver, and the core of the library's (RequestDispatch,
// local/request_dispatch.h). Msg holds MsgLen received bytes and is writable; *ReplySize is
// the room of the buffer on entry and the reply's length on return (0 when
// there is none). Returns 0 or the method's status, or ST_BAD_TYPE,
// ST_BAD_LENGTH, ST_TOO_SMALL, VORN_ERR_PARAM when the message is refused
// before any method runs. Keeps no state, takes no lock.
int32_t DispatchRequest(uint8_t *Msg, uint32_t MsgLen, uint32_t *ReplySize, DrvRecord *Target);

}  // namespace vorn
