// card_config.h - the emulator's 15-word configuration (the Cfg method):
// what each word means, its default, and which values it accepts.
#pragma once

#include <array>
#include <cstdint>

#include "vornapf/vornapf.h"

namespace vornapf {

inline constexpr uint32_t kCfgWords = 15;
using CfgWords = std::array<uint32_t, kCfgWords>;

struct CardConfig {
    CfgWords words{};

    static CardConfig Defaults();
    uint32_t operator[](uint32_t index) const { return words[index]; }

    // Work waiting time 960 * WI * Fi / f in milliseconds, at least 1.
    uint32_t WorkWaitingTimeMs() const;
};

// Whether value is acceptable for word index.
bool CfgValueAccepted(uint32_t index, uint32_t value);

// Applies a Cfg request: every word that is not VORNAPF_CFG_KEEP replaces its
// setting. All or nothing: when a word is refused, nothing changes, its index
// goes to *refused and VORNAPF_ERR_CFG_RANGE is returned. Either way the block
// receives the configuration as it now stands.
int32_t CfgApply(CardConfig &config, uint32_t *block, uint32_t *refused);

// Fi and Di of the PPS1 / TA1 nibbles; 0 for a value reserved for future use.
uint32_t FiOfIndex(uint32_t index);
uint32_t DiOfIndex(uint32_t index);

}  // namespace vornapf
