// Event lists: writing them, and finding an element for the hosts that read
// them (vornapf_EventFind).
#include "tlv.h"

#include <cstring>

#include "vornapf/vornapf.h"

namespace vornapf {

TlvWriter &TlvWriter::Bytes(uint8_t tag, const uint8_t *value, size_t length) {
    // A value longer than the room left is cut: no element the emulator
    // builds comes near it (kEventMax holds the longest event there is).
    const size_t room = bytes_.size() - size_;
    if (room < kTlvHead) return *this;
    const size_t kept = length > room - kTlvHead ? room - kTlvHead : length;
    bytes_[size_] = tag;
    bytes_[size_ + 1] = static_cast<uint8_t>(kept >> 8);
    bytes_[size_ + 2] = static_cast<uint8_t>(kept);
    if (kept != 0) std::memcpy(bytes_.data() + size_ + kTlvHead, value, kept);
    size_ += kTlvHead + kept;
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

// Cannot throw: it reads bytes and writes two words.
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
