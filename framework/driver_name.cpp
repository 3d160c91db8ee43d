#include "framework/driver_name.h"

#include <cstdio>

namespace vorn {

int32_t NameDriver(DrvRecord *driver, const char *short_name) {
    const auto size = static_cast<uint32_t>(std::strlen(short_name) + 1);
    void *copy = nullptr;
    const int32_t status = MemAlloc(&copy, size);
    if (status != 0) return status;
    std::memcpy(copy, short_name, size);
    driver->ShortName = static_cast<char *>(copy);
    // The precision only tells the compiler what ShortNameFits made sure of.
    std::snprintf(driver->FullName, sizeof driver->FullName, "%s:%.*s", kClassName,
                  static_cast<int>(kMaxShortName), short_name);
    return 0;
}

}  // namespace vorn
