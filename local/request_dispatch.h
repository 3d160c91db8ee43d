// request_dispatch.h - the RequestHandler of the library's local drivers.
#pragma once

#include "framework/records.h"

namespace vorn {

// DispatchRequest (remote/dispatcher.h), counted as a delivery for as long
// as it runs: a stop or an unload waits until the method, and a callback it
// may run, has returned.
int32_t RequestDispatch(uint8_t *Msg, uint32_t MsgLen, uint32_t *ReplySize, DrvRecord *Target);

}  // namespace vorn
