// serve.h - the serving side of the network, on a station's workers.
#pragma once

#include <memory>

#include "transport.h"

struct KzStation;

namespace kezo {

struct Watch;

// Runs one request, query or application frame on the calling worker and
// sends the answer; sets *returning once the worker has announced its
// return to the queue. A request from a caller of this process leaves the
// worker watching the caller's slot (mailbox.h); the answer to one taken
// from there goes back into it.
void ServeFrame(KzStation *station, std::unique_ptr<Frame> frame, bool *returning, Watch *watch);

}  // namespace kezo
