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
// 0, or VORNAPF_ERR_CAPTURE when the file lacks what was recorded: a write
// failed on the way (which ended the capture then) or the close did.
int32_t Stop();

// Cheap enough to ask before building a comment: no lock, no allocation.
bool Active();

// Microseconds since the Unix epoch, the time stamp of a packet.
uint64_t Now();

void Record(uint64_t micros, CaptureDirection direction, const uint8_t *bytes, size_t count,
            std::string_view comment = {});

}  // namespace vornapf::capture
