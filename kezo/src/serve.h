// serve.h - the serving side of the network, on a station's workers.
#pragma once

#include <memory>

#include "transport.h"

struct KzStation;

namespace kezo {

// Runs one request, query or application frame on the calling worker and
// sends the answer; sets *returning once the worker has announced its
// return to the queue.
void ServeFrame(KzStation *station, std::unique_ptr<Frame> frame, bool *returning);

}  // namespace kezo
