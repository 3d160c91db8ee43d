// callback.h - callback configuration and event delivery of a local driver.
#pragma once

#include <cstddef>
#include <cstring>

#include "framework/records.h"

namespace vorn {

// Slot 1 and slot 2 of every local driver.
int32_t LocalSysCfg(DrvRecord *Handle, uint32_t Len, const uint8_t *Data, uint32_t *ReplyLen,
                    uint8_t *Reply);
int32_t LocalSysCB(DrvRecord *Handle, uint32_t Len, const uint8_t *Data);
// Prints an event on the trace as a tag-length-value list; always 0.
int32_t DefaultCallBack(DrvRecord *Driver, const uint8_t *Data, uint32_t Length, void *Param);

// The three callback configuration forms (kind byte 1), in host byte order.
inline constexpr uint8_t kCfgKindCallBack = 1;
inline constexpr uint8_t kCfgKindEventPath = 2;
inline constexpr uint32_t kInstallFormSize = 1 + 2 * sizeof(void *);
inline constexpr uint32_t kRemoveFormSize = 1;
inline constexpr uint32_t kDefaultFormSize = 2;
inline constexpr uint8_t kDefaultFormMark = 0xFF;

// Writes the install form (1, function address, parameter; unaligned) into
// out, which has room for kInstallFormSize bytes.
inline void BuildInstallForm(uint8_t *out, VornCallBack fct, void *param) {
    out[0] = kCfgKindCallBack;
    std::memcpy(out + 1, &fct, sizeof fct);
    std::memcpy(out + 1 + sizeof fct, &param, sizeof param);
}

}  // namespace vorn
