// link_ids.h - one number per driver of a station that proxies reach, so
// that a caller and a worker can tell in one word whether they speak of the
// same link (mailbox.h). The same node and full name always give the same
// number in one process; numbers are never reused.
#pragma once

#include <cstdint>

namespace kezo {

// Never 0; 0 when the process has handed out every number it can.
uint32_t LinkIdOf(uint32_t node, const char *full_name);

}  // namespace kezo
