// message_format.h - the network form of the eleven method calls and of
// their replies, as one table that both the client stubs and the request
// dispatcher are driven by.
//
// Byte 0 of every message is its Type (1..11, the method's slot number);
// bytes 1..3 are unused. From offset 4 the fixed part is a run of big-endian
// 32-bit words. Data areas and reply data travel byte for byte. No message
// carries a status or its own total length: the framework carries both.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "kezo/kezo.h"
#include "remote/wire.h"

namespace vorn {

// The method types: each is its method's slot number in the method table.
namespace type {
inline constexpr uint8_t SysCfg = 1;
inline constexpr uint8_t SysCB = 2;
inline constexpr uint8_t ATRSet = 3;
inline constexpr uint8_t ATRGet = 4;
inline constexpr uint8_t DataPut = 5;
inline constexpr uint8_t DataGet = 6;
inline constexpr uint8_t BlockPut = 7;
inline constexpr uint8_t SW12Put = 8;
inline constexpr uint8_t SysInfoGet = 9;
inline constexpr uint8_t Mute = 10;
inline constexpr uint8_t Cfg = 11;
}  // namespace type

inline constexpr uint8_t kFirstType = type::SysCfg;
inline constexpr uint8_t kLastType = type::Cfg;
inline constexpr uint32_t kExchangeBufferSize = 1400;
// The largest fixed request part that travels in message form (SysCfg).
inline constexpr uint32_t kMaxMessageHeader = 20;

enum class Form : uint8_t {
    Message,   // net_MsgOpen, net_MsgPut (header, data), net_MsgSend, net_MsgGet
    Exchange,  // the whole request in a 1400-byte buffer, one net_Transact
};

// The header words a type may carry. The request fields are written by the
// sender and read by the receiver; ReplyDataLen and ReplyOffset are written
// by the receiver into the same buffer and read by the sender.
enum class Field : uint8_t {
    DataLen, DataOffset, ReplyRoom, Param, Param1, Param2, SW12,  // request
    ReplyDataLen, ReplyOffset,                                    // reply
    Count
};
inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::Count);
inline constexpr int8_t kAbsent = -1;

inline constexpr bool IsRequestField(Field f) { return f < Field::ReplyDataLen; }

// How the sender sizes the message it opens: room for the larger of the
// request and the reply that the receiver forms in the same place.
enum class OpenSize : uint8_t {
    None,                 // exchange form: the buffer is always 1400 bytes
    LargerOfDataAndRoom,  // fixed + max(DataLen, ReplyRoom), each sum in 32 bits
    Data,                 // fixed + DataLen, in 32 bits
    RoomOrFixed,          // fixed + ReplyRoom, or fixed when that sum overflows
};

// A run of bytes carried without a header word of its own: the CfgBlock of a
// Cfg request and reply, and the 128 bytes of a SysInfoGet reply.
struct Block {
    uint8_t offset = 0;
    uint8_t length = 0;  // 0: the message has no such block
    bool words = false;  // 32-bit words, big-endian on the wire
};

struct FieldAt {
    Field field;
    uint8_t offset;
};

struct MethodFormat {
    uint8_t type;
    const char *name;
    Form form;
    uint32_t request_fixed;  // the least a receiver accepts; DataOffset when there are data
    uint32_t reply_fixed;    // 0: no reply (none, or an empty exchange reply)
    std::array<int8_t, kFieldCount> offset;  // kAbsent when the type has no such word
    OpenSize open_size;
    uint32_t exchange_room;  // the reply room given to net_Transact
    Block request_block;
    Block reply_block;

    constexpr bool Has(Field f) const { return offset[static_cast<std::size_t>(f)] != kAbsent; }
    constexpr uint32_t At(Field f) const {
        return static_cast<uint32_t>(offset[static_cast<std::size_t>(f)]);
    }
    constexpr bool HasData() const { return Has(Field::DataLen); }
    // Types 1 and 4: the method leaves a count that becomes ReplyDataLen.
    constexpr bool HasReplyData() const { return Has(Field::ReplyDataLen); }
};

// Values of the header words, in host order, indexed by Field.
struct FieldValues {
    std::array<uint32_t, kFieldCount> word{};
    constexpr uint32_t &operator[](Field f) { return word[static_cast<std::size_t>(f)]; }
    constexpr uint32_t operator[](Field f) const { return word[static_cast<std::size_t>(f)]; }
};

constexpr std::array<int8_t, kFieldCount> Words(std::initializer_list<FieldAt> fields) {
    std::array<int8_t, kFieldCount> at{};
    at.fill(kAbsent);
    for (const FieldAt &f : fields) at[static_cast<std::size_t>(f.field)] = static_cast<int8_t>(f.offset);
    return at;
}

namespace format_detail {
using F = Field;
constexpr Block kNoBlock{};
constexpr Block kCfgBlock{4, kCfgBlockSize, true};
constexpr Block kInfoBlock{0, 128, false};

constexpr MethodFormat ParamData(uint8_t type, const char *name) {
    return {type, name, Form::Message, 16, 0,
            Words({{F::Param, 4}, {F::DataLen, 8}, {F::DataOffset, 12}}),
            OpenSize::Data, 0, kNoBlock, kNoBlock};
}
constexpr MethodFormat TwoParams(uint8_t type, const char *name) {
    return {type, name, Form::Exchange, 12, 0, Words({{F::Param1, 4}, {F::Param2, 8}}),
            OpenSize::None, 0, kNoBlock, kNoBlock};
}

// Index 0 is no method: a Type of 0 is refused before the table is read.
inline constexpr std::array<MethodFormat, kLastType + 1> kFormats = {{
    {0, "", Form::Exchange, 0, 0, Words({}), OpenSize::None, 0, kNoBlock, kNoBlock},
    {type::SysCfg, "SysCfg", Form::Message, 20, 20,
     Words({{F::DataLen, 4}, {F::DataOffset, 8}, {F::ReplyRoom, 12},
            {F::ReplyDataLen, 12}, {F::ReplyOffset, 16}}),
     OpenSize::LargerOfDataAndRoom, 0, kNoBlock, kNoBlock},
    {type::SysCB, "SysCB", Form::Message, 12, 0, Words({{F::DataLen, 4}, {F::DataOffset, 8}}),
     OpenSize::Data, 0, kNoBlock, kNoBlock},
    ParamData(type::ATRSet, "ATRSet"),
    {type::ATRGet, "ATRGet", Form::Message, 16, 16,
     Words({{F::Param, 4}, {F::ReplyRoom, 8}, {F::ReplyDataLen, 8}, {F::ReplyOffset, 12}}),
     OpenSize::RoomOrFixed, 0, kNoBlock, kNoBlock},
    ParamData(type::DataPut, "DataPut"),
    TwoParams(type::DataGet, "DataGet"),
    ParamData(type::BlockPut, "BlockPut"),
    {type::SW12Put, "SW12Put", Form::Exchange, 8, 0, Words({{F::SW12, 4}}), OpenSize::None, 0, kNoBlock,
     kNoBlock},
    {type::SysInfoGet, "SysInfoGet", Form::Exchange, 1, 128, Words({}), OpenSize::None, 128, kNoBlock,
     kInfoBlock},
    TwoParams(type::Mute, "Mute"),
    {type::Cfg, "Cfg", Form::Exchange, 64, 64, Words({}), OpenSize::None, 64, kCfgBlock, kCfgBlock},
}};
}  // namespace format_detail

inline constexpr bool IsMethodType(uint32_t type) { return type >= kFirstType && type <= kLastType; }

// The format of a method type; type must be in 1..11.
inline constexpr const MethodFormat &FormatOf(uint32_t type) { return format_detail::kFormats[type]; }

// The size given to net_MsgOpen for a message-form request.
uint32_t MessageOpenSize(const MethodFormat &format, uint32_t data_len, uint32_t reply_room);

// Writes the fixed request part (Type, zeroed unused bytes, the request
// words, DataOffset = the fixed part, the CfgBlock words big-endian) at out,
// which has room for format.request_fixed bytes. cfg_block is read only when
// the type carries one. Returns the number of bytes written.
uint32_t EncodeRequest(const MethodFormat &format, const FieldValues &values,
                       const uint32_t *cfg_block, uint8_t *out);

// Reads the request words of a received message of length bytes; false when
// one of them lies beyond length (values read so far are left in *values).
bool DecodeRequest(const MethodFormat &format, const uint8_t *msg, uint32_t length,
                   FieldValues *values);

// A message-form reply header as the sender received it: got bytes at header.
struct ReplyHeader {
    int32_t status;          // 0, or ST_TOO_SMALL when fewer than the fixed part arrived
    uint32_t reply_data_len; // the announced reply data length, when status is 0
};
ReplyHeader ParseReplyHeader(const MethodFormat &format, const uint8_t *header, uint32_t got);

// Decodes an exchange reply of reply_len bytes at buffer (buffer_size bytes
// of storage) into out, which has format.reply_block.length bytes; words are
// converted to host order on the way. Returns 0, or ST_TOO_SMALL with out
// untouched when the reply is shorter than its fixed part. Types without a
// reply decode to 0 and touch nothing. The buffer is only read.
int32_t DecodeExchangeReply(const MethodFormat &format, const uint8_t *buffer, uint32_t buffer_size,
                            uint32_t reply_len, void *out);

// ---- the wire constants, frozen -------------------------------------------
namespace format_detail {
constexpr bool TableIsSound() {
    for (uint32_t t = kFirstType; t <= kLastType; ++t) {
        const MethodFormat &f = kFormats[t];
        if (f.type != t) return false;
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (f.offset[i] == kAbsent) continue;
            const auto field = static_cast<Field>(i);
            const uint32_t limit = IsRequestField(field) ? f.request_fixed : f.reply_fixed;
            if (f.offset[i] < 4 || uint32_t(f.offset[i]) + 4 > limit) return false;
        }
        if (f.HasData() != f.Has(Field::DataOffset)) return false;
        if (f.HasReplyData() != f.Has(Field::ReplyRoom)) return false;
        if (f.HasReplyData() && f.At(Field::ReplyDataLen) != f.At(Field::ReplyRoom)) return false;
        if (f.form == Form::Message && f.request_fixed > kMaxMessageHeader) return false;
        if (f.form == Form::Exchange &&
            (f.open_size != OpenSize::None || f.exchange_room != f.reply_fixed ||
             f.request_fixed > kExchangeBufferSize || f.HasData()))
            return false;
        if (f.request_block.length != 0 &&
            f.request_block.offset + f.request_block.length > f.request_fixed)
            return false;
        if (f.reply_block.length != 0 &&
            f.reply_block.offset + f.reply_block.length > f.reply_fixed)
            return false;
    }
    return true;
}
}  // namespace format_detail

static_assert(format_detail::TableIsSound(), "a header word lies outside its fixed part");
static_assert(kExchangeBufferSize == KZ_NET_EXCHANGE_SIZE);
static_assert(FormatOf(1).request_fixed == 20 && FormatOf(1).reply_fixed == 20);
static_assert(FormatOf(1).At(Field::ReplyDataLen) == 12 && FormatOf(1).At(Field::ReplyOffset) == 16);
static_assert(FormatOf(2).request_fixed == 12 && FormatOf(3).request_fixed == 16);
static_assert(FormatOf(4).request_fixed == 16 && FormatOf(4).reply_fixed == 16);
static_assert(FormatOf(4).At(Field::ReplyDataLen) == 8 && FormatOf(4).At(Field::ReplyOffset) == 12);
static_assert(FormatOf(5).request_fixed == 16 && FormatOf(7).request_fixed == 16);
static_assert(FormatOf(6).request_fixed == 12 && FormatOf(10).request_fixed == 12);
static_assert(FormatOf(8).request_fixed == 8 && FormatOf(8).At(Field::SW12) == 4);
static_assert(FormatOf(9).request_fixed == 1 && FormatOf(9).reply_fixed == 128);
static_assert(FormatOf(11).request_fixed == 64 && FormatOf(11).reply_fixed == 64);
static_assert(FormatOf(11).request_block.offset + kCfgBlockSize == 64);

}  // namespace vorn
