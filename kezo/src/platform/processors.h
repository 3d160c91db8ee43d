// processors.h - how many processors the calling process may run on.
#pragma once

namespace kezo::platform {

// At least 1. Counts only the processors this process is allowed to use
// (the affinity of its threads together), where the system restricts them,
// since a wait that polls competes with the process's other threads for
// exactly those.
unsigned UsableProcessors();

}  // namespace kezo::platform
