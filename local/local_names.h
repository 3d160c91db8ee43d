// local_names.h - the names and texts under which the local class and its
// drivers appear to the framework and on the trace.
#pragma once

#include <cstdint>

#include "framework/driver_name.h"
#include "framework/names.h"

namespace vorn::local {

using vorn::kClassName;  // class name, driver name prefix
inline constexpr char kTraceTag[] = "VORNW";   // banner lines of the class and its drivers
inline constexpr char kVersion[] = "v4r02f";
inline constexpr char kVersionText[] = "VORN:v4r02f";  // shown by ClassOpen
inline constexpr char kStandingDriver[] = "X";  // the short name of VORN:X

inline constexpr uint32_t kClassFlags = 0x21;
// Every wait on a framework mutex.
using vorn::kWaitMs;
// DrvNew formats the short name and reads the profile into one buffer.
inline constexpr uint32_t kWorkBufferSize = vorn::kNameWorkBufferSize;

}  // namespace vorn::local
