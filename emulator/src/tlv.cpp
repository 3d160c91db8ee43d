// Event lists: writing them, and finding an element for the hosts that read
// them (vornapf_EventFind).
#include "tlv.h"

#include "vornapf/vornapf.h"

namespace vornapf {

TlvWriter &TlvWriter::Bytes(uint8_t tag, const uint8_t *value, size_t length) {
    // A value longer than the 16-bit length is cut: no element the emulator
    // builds comes near it (the longest is a 1024-byte echo).
    const size_t kept = length > 0xFFFF ? 0xFFFF : length;
    bytes_.push_back(tag);
    bytes_.push_back(static_cast<uint8_t>(kept >> 8));
    bytes_.push_back(static_cast<uint8_t>(kept));
    if (kept != 0) bytes_.insert(bytes_.end(), value, value + kept);
    return *this;
}

TlvWriter &TlvWriter::Word16(uint8_t tag, uint32_t value) {
    const uint8_t be[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Bytes(tag, be, sizeof be);
}

TlvWriter &TlvWriter::Word32(uint8_t tag, uint32_t value) {
    uint8_t be[4];
    PutBe32(be, value);
    return Bytes(tag, be, sizeof be);
}

TlvWriter &TlvWriter::Word64(uint8_t tag, uint64_t value) {
    uint8_t be[8];
    PutBe32(be, static_cast<uint32_t>(value >> 32));
    PutBe32(be + 4, static_cast<uint32_t>(value));
    return Bytes(tag, be, sizeof be);
}

}  // namespace vornapf

extern "C" VORNAPF_API int32_t vornapf_EventFind(const uint8_t *Event, uint32_t Length, uint8_t Tag,
                                                 const uint8_t **Value, uint32_t *ValueLength) {
    if (Event == nullptr && Length != 0) return VORNAPF_ERR_LENGTH;
    uint32_t at = 0;
    while (Length - at >= 3) {
        const uint32_t length = (uint32_t{Event[at + 1]} << 8) | Event[at + 2];
        if (length > Length - at - 3) return VORNAPF_ERR_LENGTH;
        if (Event[at] == Tag) {
            if (Value != nullptr) *Value = Event + at + 3;
            if (ValueLength != nullptr) *ValueLength = length;
            return 0;
        }
        at += 3 + length;
    }
    return VORNAPF_ERR_LENGTH;
}
