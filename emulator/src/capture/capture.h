// capture.h - the emulator's one capture: what its terminals exchange with
// the card (ATR, PPS, each command and response, with the T=0 details and
// time-outs as comments), written to a pcapng file while it is open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pcapng_writer.h"

namespace vornapf::capture {

// 0, or a VORNAPF_ERR_CAPTURE status when the file cannot be written. A
// capture already open is closed first.
int32_t Start(const std::string &path);
void Stop();

// Cheap enough to ask before building a comment: no lock, no allocation.
bool Active();

// Microseconds since the Unix epoch, the time stamp of a packet.
uint64_t Now();

void Record(uint64_t micros, CaptureDirection direction, const uint8_t *bytes, size_t count,
            std::string_view comment = {});

}  // namespace vornapf::capture
