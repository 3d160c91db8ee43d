/*
 * Wraps DispatchRequest in a RunningDelivery whose destructor lowers the count only after the
 * result is computed.
 */
#include "local/request_dispatch.h"

#include "local/running_deliveries.h"
#include "remote/dispatcher.h"

namespace vorn {

int32_t RequestDispatch(uint8_t *Msg, uint32_t MsgLen, uint32_t *ReplySize, DrvRecord *Target) {
    const local::RunningDelivery running;
    return DispatchRequest(Msg, MsgLen, ReplySize, Target);
}

}  // namespace vorn
