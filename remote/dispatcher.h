// dispatcher.h - executes a received method message on a local driver.
#pragma once

#include "framework/records.h"

namespace vorn {

// The RequestHandler of every driver of this library's classes (and of the
// emulator's). Msg holds MsgLen received bytes and is writable; *ReplySize is
// the room of the buffer on entry and the reply's length on return (0 when
// there is none). Returns 0 or the method's status, or ST_BAD_TYPE,
// ST_BAD_LENGTH, ST_TOO_SMALL, VORN_ERR_PARAM when the message is refused
// before any method runs. Keeps no state, takes no lock.
int32_t RequestDispatch(uint8_t *Msg, uint32_t MsgLen, uint32_t *ReplySize, DrvRecord *Target);

}  // namespace vorn
