// framework_names.h - what the exported link and application functions
// name when they talk to the framework.
#pragma once

#include <cstdint>

namespace vorn::api {

// The class name of both driver classes; it also fills the first "%s" of
// the link's trace lines and is the class that FileLoad is asked under.
inline constexpr char kClassName[] = "VORN";
// Time-out of every system-object request.
inline constexpr uint32_t kRequestTimeout = 2000;

}  // namespace vorn::api
