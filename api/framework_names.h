// framework_names.h - what the exported link and application functions
// name when they talk to the framework.
#pragma once

#include <cstdint>

#include "framework/names.h"

namespace vorn::api {

// The class that FileLoad is asked under, and the first "%s" of the link's
// trace lines.
using vorn::kClassName;
// Time-out of every system-object request.
inline constexpr uint32_t kRequestTimeout = vorn::kWaitMs;

}  // namespace vorn::api
