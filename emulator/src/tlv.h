// tlv.h - big-endian helpers and the tag-length-value lists of the events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "remote/wire.h"

namespace vornapf {

// The library's byte-wise big-endian words serve the emulator's data too.
using vorn::wire::GetBe32;
using vorn::wire::PutBe32;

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
