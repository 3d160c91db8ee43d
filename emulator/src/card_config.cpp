// The configuration words as a table: default and accepted values per word,
// so that reading, validation and the documentation follow one list.
#include "card_config.h"

#include <algorithm>

namespace vornapf {
namespace {

// Clock rate conversion and baud rate adjustment integers by their 4-bit
// index (TA1 and PPS1); 0 marks the indices reserved for future use.
constexpr uint32_t kFiByIndex[16] = {372, 372, 558, 744, 1116, 1488, 1860, 0,
                                     0,   512, 768, 1024, 1536, 2048, 0, 0};
constexpr uint32_t kDiByIndex[16] = {0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};

struct WordRule {
    uint32_t default_value;
    uint32_t min;
    uint32_t max;
    uint32_t only_count;                // when not 0: the accepted values are only[]
    uint32_t only[3];
};

bool AcceptedInTable(const uint32_t (&table)[16], uint32_t value) {
    return value != 0 && std::find(std::begin(table), std::end(table), value) != std::end(table);
}

bool ValidStatusWord(uint32_t sw) {
    // SW1 must be one the terminal reads as a status, not a procedure byte:
    // 6X but not 60 (NULL), or 9X.
    const uint32_t sw1 = sw >> 8;
    return sw <= 0xFFFF && ((sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F));
}

const WordRule kRules[kCfgWords] = {
    /* PROTOCOL       */ {0, 0, 0, 0, {}},
    /* CLOCK_KHZ      */ {3571, 1000, 20000, 0, {}},
    /* VOLTAGE_MV     */ {5000, 0, 0, 3, {5000, 3000, 1800}},
    /* WI             */ {10, 1, 255, 0, {}},
    /* FI             */ {372, 0, 0, 0, {}},  // checked against kFiByIndex
    /* DI             */ {1, 0, 0, 0, {}},    // checked against kDiByIndex
    /* PPS_POLICY     */ {VORNAPF_PPS_ECHOED, 0, VORNAPF_PPS_APPLICATION, 0, {}},
    /* APP_TIMEOUT_MS */ {800, 1, 60000, 0, {}},
    /* TIMEOUT_SW     */ {0x6F00, 0, 0, 0, {}},  // checked by ValidStatusWord
    /* NULL_MS        */ {0, 0, 60000, 0, {}},
    /* EVENT_MASK     */ {0x3F, 0, 0x3F, 0, {}},
    /* SERIAL         */ {1, 0, 0xFFFFFFFE, 0, {}},
    /* TRACE          */ {0, 0, 7, 0, {}},
    /* QUEUE_LIMIT    */ {256, 1, 4096, 0, {}},
    /* RESERVED       */ {0, 0, 0, 0, {}},
};

}  // namespace

CardConfig CardConfig::Defaults() {
    CardConfig config;
    for (uint32_t i = 0; i < kCfgWords; ++i) config.words[i] = kRules[i].default_value;
    return config;
}

uint32_t CardConfig::WorkWaitingTimeMs() const {
    const uint64_t cycles = 960ull * words[VORNAPF_CFG_WI] * words[VORNAPF_CFG_FI];
    return static_cast<uint32_t>(std::max<uint64_t>(1, cycles / words[VORNAPF_CFG_CLOCK_KHZ]));
}

bool CfgValueAccepted(uint32_t index, uint32_t value) {
    if (index >= kCfgWords) return false;
    switch (index) {
    case VORNAPF_CFG_FI: return AcceptedInTable(kFiByIndex, value);
    case VORNAPF_CFG_DI: return AcceptedInTable(kDiByIndex, value);
    case VORNAPF_CFG_TIMEOUT_SW: return ValidStatusWord(value);
    default: break;
    }
    const WordRule &rule = kRules[index];
    if (rule.only_count != 0) {
        return std::find(rule.only, rule.only + rule.only_count, value) != rule.only + rule.only_count;
    }
    return value >= rule.min && value <= rule.max;
}

int32_t CfgApply(CardConfig &config, uint32_t *block, uint32_t *refused) {
    int32_t status = 0;
    for (uint32_t i = 0; i < kCfgWords; ++i) {
        if (block[i] != VORNAPF_CFG_KEEP && !CfgValueAccepted(i, block[i])) {
            *refused = i;
            status = VORNAPF_ERR_CFG_RANGE;
            break;
        }
    }
    if (status == 0) {
        for (uint32_t i = 0; i < kCfgWords; ++i) {
            if (block[i] != VORNAPF_CFG_KEEP) config.words[i] = block[i];
        }
    }
    std::copy(config.words.begin(), config.words.end(), block);
    return status;
}

uint32_t FiOfIndex(uint32_t index) { return kFiByIndex[index & 0x0F]; }
uint32_t DiOfIndex(uint32_t index) { return kDiByIndex[index & 0x0F]; }

}  // namespace vornapf
