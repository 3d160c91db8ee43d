// hex.h - bytes as the hex text of the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::tool {

// A space goes between bytes, none at either end: {0x0A, 0xFF} gives "0A FF". Count 0 gives an
// empty string without reading bytes, so the pointer may be null then.
inline std::string Hex(const uint8_t *bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

inline std::string Hex(const std::vector<uint8_t> &bytes) { return Hex(bytes.data(), bytes.size()); }

}  // namespace vorn::tool
