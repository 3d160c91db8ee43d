// message_builder.h - method messages as bytes, written out the long way
// (Type, three zero bytes, big-endian words, then data) so that tests do not
// build their expectations with the code under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vorn::testing {

inline void AppendBe32(std::vector<uint8_t> &out, uint32_t word) {
    out.push_back(static_cast<uint8_t>(word >> 24));
    out.push_back(static_cast<uint8_t>(word >> 16));
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word));
}

inline uint32_t Be32At(const std::vector<uint8_t> &bytes, std::size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
           (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
}

inline std::vector<uint8_t> Request(uint8_t type, std::initializer_list<uint32_t> words,
                                    std::initializer_list<uint8_t> data = {}) {
    std::vector<uint8_t> out{type, 0, 0, 0};
    for (uint32_t w : words) AppendBe32(out, w);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace vorn::testing
