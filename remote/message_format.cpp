// The encoding and decoding of every method message, driven by the format
// table: the same loops serve all eleven types.
#include "remote/message_format.h"

#include <cstring>

#include "vorn/vorn.h"

namespace vorn {

uint32_t MessageOpenSize(const MethodFormat &format, uint32_t data_len, uint32_t reply_room) {
    const uint32_t fixed = format.request_fixed;
    // The sums wrap in 32 bits as the peers agree; a wrapped size makes the
    // framework refuse the data that no longer fits, never overrun.
    switch (format.open_size) {
    case OpenSize::LargerOfDataAndRoom: {
        const uint32_t with_data = data_len + fixed;
        const uint32_t with_room = reply_room + fixed;
        return with_data > with_room ? with_data : with_room;
    }
    case OpenSize::Data:
        return data_len + fixed;
    case OpenSize::RoomOrFixed: {
        const uint32_t with_room = reply_room + fixed;
        return with_room < reply_room ? fixed : with_room;
    }
    case OpenSize::None:
        break;
    }
    return fixed;
}

uint32_t EncodeRequest(const MethodFormat &format, const FieldValues &values,
                       const uint32_t *cfg_block, uint8_t *out) {
    // Unused bytes and words go out as zeros rather than as whatever the
    // sender's stack held.
    std::memset(out, 0, format.request_fixed);
    out[0] = format.type;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const auto field = static_cast<Field>(i);
        if (!IsRequestField(field) || !format.Has(field)) continue;
        const uint32_t value = field == Field::DataOffset ? format.request_fixed : values[field];
        wire::PutBe32(out + format.At(field), value);
    }
    const Block &block = format.request_block;
    if (block.length != 0) {
        for (uint32_t w = 0; w < block.length / wire::kWordSize; ++w)
            wire::PutBe32(out + block.offset + w * wire::kWordSize, cfg_block[w]);
    }
    return format.request_fixed;
}

bool DecodeRequest(const MethodFormat &format, const uint8_t *msg, uint32_t length,
                   FieldValues *values) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const auto field = static_cast<Field>(i);
        if (!IsRequestField(field) || !format.Has(field)) continue;
        if (!wire::ReadBe32(msg, length, format.At(field), &(*values)[field])) return false;
    }
    return true;
}

ReplyHeader ParseReplyHeader(const MethodFormat &format, const uint8_t *header, uint32_t got) {
    ReplyHeader parsed{ST_TOO_SMALL, 0};
    if (got < format.reply_fixed) return parsed;
    if (!wire::ReadBe32(header, got, format.At(Field::ReplyDataLen), &parsed.reply_data_len))
        return parsed;
    parsed.status = 0;
    return parsed;
}

int32_t DecodeExchangeReply(const MethodFormat &format, const uint8_t *buffer, uint32_t buffer_size,
                            uint32_t reply_len, void *out) {
    if (format.reply_fixed == 0) return 0;
    const Block &block = format.reply_block;
    // The reply must have arrived whole, and within the buffer it came in.
    if (reply_len < format.reply_fixed || buffer_size < uint32_t{block.offset} + block.length)
        return ST_TOO_SMALL;
    auto *bytes = static_cast<uint8_t *>(out);
    if (block.words) {
        // Converted word by word from the wire's bytes into the caller's
        // host-order words; the buffer itself is left as received.
        for (uint32_t w = 0; w < block.length / wire::kWordSize; ++w) {
            const uint32_t value = wire::GetBe32(buffer + block.offset + w * wire::kWordSize);
            std::memcpy(bytes + w * wire::kWordSize, &value, sizeof value);
        }
    } else {
        std::memcpy(bytes, buffer + block.offset, block.length);
    }
    return 0;
}

}  // namespace vorn
