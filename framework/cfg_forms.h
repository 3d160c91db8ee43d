// cfg_forms.h - the configuration forms of SysCfg kind 1 and 2 as they lie
// in a request's data: what the local driver takes, the dispatcher refuses
// from the network, and the link builds.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/records.h"

namespace vorn {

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
