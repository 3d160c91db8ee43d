// wire.h - big-endian words on the wire, read and written byte by byte.
//
// Received bytes are never overlaid with a struct: every word is assembled
// from its four bytes, so neither the alignment nor the byte order of the
// host matters, and the bounded forms check the remaining length before each
// word they touch.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn::wire {

inline constexpr uint32_t kWordSize = 4;

inline void PutBe32(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

inline uint32_t GetBe32(const uint8_t *at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) |
           uint32_t{at[3]};
}

// Whether a word at offset lies wholly inside a buffer of length bytes. No
// sum is formed, so no offset, however large, can wrap the test.
inline bool WordFits(uint64_t length, uint64_t offset) {
    return length >= kWordSize && offset <= length - kWordSize;
}

// Reads the word at offset into *value; false (and *value untouched) when
// the word would reach beyond length.
inline bool ReadBe32(const uint8_t *buffer, uint64_t length, uint64_t offset, uint32_t *value) {
    if (!WordFits(length, offset)) return false;
    *value = GetBe32(buffer + offset);
    return true;
}

// Writes the word at offset; false (and nothing written) when it would
// reach beyond length.
inline bool WriteBe32(uint8_t *buffer, uint64_t length, uint64_t offset, uint32_t value) {
    if (!WordFits(length, offset)) return false;
    PutBe32(buffer + offset, value);
    return true;
}

}  // namespace vorn::wire

namespace vorn {

// Converts one word in place between host order and big-endian; on a
// big-endian host it changes nothing, so the one operation serves both
// directions. The word is moved through memcpy, so it may lie at any address.
inline void SwapWord(uint32_t *word) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t value;
        std::memcpy(&value, word, sizeof value);
        value = __builtin_bswap32(value);
        std::memcpy(word, &value, sizeof value);
    }
}

inline constexpr uint32_t kCfgBlockWords = 15;
inline constexpr uint32_t kCfgBlockSize = kCfgBlockWords * wire::kWordSize;

// SwapWord on each of the 15 words of a CfgBlock, first to last.
inline void SwapCfgBlock(uint32_t *block) {
    for (uint32_t i = 0; i < kCfgBlockWords; ++i) SwapWord(block + i);
}

}  // namespace vorn
