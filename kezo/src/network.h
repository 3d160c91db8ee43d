// network.h - one exchange over the network: a frame out, its answer back.
#pragma once

#include <cstdint>
#include <memory>

#include "futex.h"
#include "pending.h"
#include "transport.h"

struct KzStation;

namespace kezo {

// The time-out of a network request (kzh_SetNetTimeout; 2000 ms by default).
Clock::time_point NetDeadline();

// Sends frame from station `from` and waits for its answer until deadline.
// 0 when the answer arrived (its status and bytes are in *call), else the
// transport's status (KZ_ERR_NOSTATION) or KZ_ERR_TIMEOUT.
int32_t Exchange(KzStation *from, std::unique_ptr<Frame> frame, Clock::time_point deadline,
                 PendingCall *call);

}  // namespace kezo
