/*
 * Fills a tm through localtime_s, whose Windows form takes the result first.
 */
#include "platform/local_time.h"

namespace vorn::tool::platform {

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}

}  // namespace vorn::tool::platform
