// local_time.h - the calendar time of the local time zone, thread-safe.
#pragma once

#include <ctime>

namespace vorn::tool::platform {

std::tm LocalTime(std::time_t seconds);

}  // namespace vorn::tool::platform
