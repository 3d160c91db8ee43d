// driver_name.h - how a driver of either class of the library is named.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/names.h"
#include "framework/records.h"

namespace vorn {

// A short name fits FullName (64 characters) behind the class name and ":".
inline constexpr uint32_t kMaxShortName = kFullNameSize - 1 - (sizeof kClassName - 1) - 1;
static_assert(kMaxShortName == 59);
// DrvNew formats a short name into a work buffer of this size.
inline constexpr uint32_t kNameWorkBufferSize = 256;

// Names that do not fit are refused rather than cut: a cut name would be
// found under another name.
inline bool ShortNameFits(const char *name) { return std::strlen(name) <= kMaxShortName; }

// Gives the driver a MemAlloc'd copy of short_name, which fits, and the full
// name "VORN:<short_name>". Returns MemAlloc's status, the driver untouched
// on failure.
int32_t NameDriver(DrvRecord *driver, const char *short_name);

}  // namespace vorn
