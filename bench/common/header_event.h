// header_event.h - whether an emulator event is a command header, the event
// the benchmarks' applications answer.
#pragma once

#include <cstdint>

#include "vornapf/vornapf.h"

namespace bench {

inline bool IsCommandHeader(const uint8_t *event, uint32_t length) {
    const uint8_t *value = nullptr;
    uint32_t value_length = 0;
    return vornapf_EventFind(event, length, VORNAPF_TAG_EVENT, &value, &value_length) == 0 &&
           value_length != 0 && value[0] == VORNAPF_EVENT_HEADER;
}

}  // namespace bench
