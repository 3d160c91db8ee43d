// tlv.h - big-endian helpers and the tag-length-value lists of the events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornapf {

inline void PutBe32(uint8_t *out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

inline uint32_t GetBe32(const uint8_t *in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

// Builds one event: elements of a tag byte, a 16-bit big-endian length and
// the value, in the order they are added.
class TlvWriter {
public:
    TlvWriter &Bytes(uint8_t tag, const uint8_t *value, size_t length);
    TlvWriter &Byte(uint8_t tag, uint8_t value) { return Bytes(tag, &value, 1); }
    TlvWriter &Word16(uint8_t tag, uint32_t value);
    TlvWriter &Word32(uint8_t tag, uint32_t value);
    TlvWriter &Word64(uint8_t tag, uint64_t value);
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace vornapf
