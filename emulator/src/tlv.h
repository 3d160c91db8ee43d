// tlv.h - big-endian helpers and the tag-length-value lists of the events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "remote/wire.h"
#include "vornapf/vornapf.h"

namespace vornapf {

// The library's byte-wise big-endian words serve the emulator's data too.
using vorn::wire::GetBe32;
using vorn::wire::PutBe32;

// Room for the longest event the emulator builds: the three elements every
// event starts with and an echo of the largest block.
inline constexpr size_t kTlvHead = 3;
inline constexpr size_t kEventMax = (kTlvHead + 1) + (kTlvHead + 4) + (kTlvHead + 8) +
                                    (kTlvHead + VORNAPF_BLOCK_MAX);

// Builds one event in place: elements of a tag byte, a 16-bit big-endian
// length and the value, in the order they are added. It lives on the stack
// of whoever reports the event, so an event costs no allocation.
class TlvWriter {
public:
    TlvWriter &Bytes(uint8_t tag, const uint8_t *value, size_t length);
    TlvWriter &Byte(uint8_t tag, uint8_t value) { return Bytes(tag, &value, 1); }
    TlvWriter &Word16(uint8_t tag, uint32_t value);
    TlvWriter &Word32(uint8_t tag, uint32_t value);
    TlvWriter &Word64(uint8_t tag, uint64_t value);

    const uint8_t *data() const { return bytes_.data(); }
    size_t size() const { return size_; }

private:
    std::array<uint8_t, kEventMax> bytes_;
    size_t size_ = 0;
};

}  // namespace vornapf
