// names.h - the names and the one wait that every part of the library shares.
#pragma once

#include <cstdint>

namespace vorn {

// The class name of both driver classes and the prefix of every driver name
// ("VORN:X"); also the first "%s" of the link's trace lines.
inline constexpr char kClassName[] = "VORN";
// Every mutex wait and system-object request waits at most this long (ms).
inline constexpr uint32_t kWaitMs = 2000;

}  // namespace vorn
