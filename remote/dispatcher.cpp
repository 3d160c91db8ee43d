// The request dispatcher: checks a received method message against the
// format table, decodes it where it lies, calls the method slot of its type
// on the target driver and forms the reply in the same buffer.
//
// Refusal policy, checked in this order before any method runs; each leaves
// the buffer as received and the reply length 0:
//   empty message                                  -> ST_BAD_LENGTH
//   Type outside 1..11                             -> ST_BAD_TYPE
//   shorter than the type's fixed part             -> ST_BAD_LENGTH
//   room below the reply's fixed part              -> ST_TOO_SMALL
//   data area (DataOffset + DataLen) beyond MsgLen -> ST_BAD_LENGTH
//   ReplyRoom beyond the room less the fixed part  -> ST_TOO_SMALL
//   a SysCfg that installs a function address      -> VORN_ERR_PARAM
// Past these checks a method sees only addresses inside the buffer: its data
// inside the received bytes, its reply area inside the room.
#include "remote/dispatcher.h"

#include <array>
#include <cstring>

#include "framework/cfg_forms.h"
#include "framework/method_slots.h"
#include "remote/message_format.h"

namespace vorn {
namespace {

// Where the method finds its arguments, all inside the received buffer.
struct Call {
    uint8_t *msg;
    const FieldValues &values;
    const uint8_t *data;  // Msg + DataOffset
    uint32_t *count;      // the ReplyRoom word itself, in host order during the call
    uint8_t *reply;       // Msg + the reply's fixed part
    uint32_t *block;      // the CfgBlock words, in host order during the call
};

using Invoker = int32_t (*)(DrvRecord *target, const Call &c);
using F = Field;

using M = MethodTable;

// Indexed by type: entry k calls slot k.
constexpr std::array<Invoker, kLastType + 1> kInvokers = {{
    nullptr,
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::SysCfg>(t, c.values[F::DataLen], c.data, c.count, c.reply);
    },
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::SysCB>(t, c.values[F::DataLen], c.data);
    },
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::ATRSet>(t, c.values[F::Param], c.values[F::DataLen], c.data);
    },
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::ATRGet>(t, c.values[F::Param], c.count, c.reply);
    },
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::DataPut>(t, c.values[F::Param], c.values[F::DataLen], c.data);
    },
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::DataGet>(t, c.values[F::Param1], c.values[F::Param2]);
    },
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::BlockPut>(t, c.values[F::Param], c.values[F::DataLen], c.data);
    },
    [](DrvRecord *t, const Call &c) { return CallSlot<&M::SW12Put>(t, c.values[F::SW12]); },
    [](DrvRecord *t, const Call &c) { return CallSlot<&M::SysInfoGet>(t, c.msg); },
    [](DrvRecord *t, const Call &c) {
        return CallSlot<&M::Mute>(t, c.values[F::Param1], c.values[F::Param2]);
    },
    [](DrvRecord *t, const Call &c) { return CallSlot<&M::Cfg>(t, c.block); },
}};
static_assert(kInvokers.size() == type::Cfg + 1);

// A function address arriving over the network is never installed: only a
// caller inside this process may hand the local driver a callback.
bool InstallsCallBack(const MethodFormat &format, const uint8_t *data, uint32_t data_len) {
    return format.type == type::SysCfg && data_len == kInstallFormSize && data[0] == kCfgKindCallBack;
}

// The checks that depend on the decoded words; 0 when the request may run.
int32_t CheckDecoded(const MethodFormat &format, const uint8_t *msg, uint32_t msg_len,
                     uint32_t room, const FieldValues &values) {
    // The data area lies after the fixed part and inside the message. Data
    // laid over the header words would change under the conversion of those
    // words to host order, after the checks below have looked at them.
    if (format.HasData() &&
        (values[F::DataOffset] < format.request_fixed ||
         uint64_t{values[F::DataOffset]} + values[F::DataLen] > msg_len))
        return ST_BAD_LENGTH;
    if (format.HasReplyData() && values[F::ReplyRoom] > room - format.reply_fixed)
        return ST_TOO_SMALL;
    if (format.HasData() && InstallsCallBack(format, msg + values[F::DataOffset], values[F::DataLen]))
        return VORN_ERR_PARAM;
    return 0;
}

}  // namespace

int32_t DispatchRequest(uint8_t *Msg, uint32_t MsgLen, uint32_t *ReplySize, DrvRecord *Target) {
    const uint32_t room = *ReplySize;
    *ReplySize = 0;
    if (MsgLen == 0) return ST_BAD_LENGTH;
    const uint8_t type = Msg[0];
    if (!IsMethodType(type)) return ST_BAD_TYPE;
    const MethodFormat &format = FormatOf(type);
    if (MsgLen < format.request_fixed) return ST_BAD_LENGTH;
    if (room < format.reply_fixed) return ST_TOO_SMALL;

    FieldValues values;
    if (!DecodeRequest(format, Msg, MsgLen, &values)) return ST_BAD_LENGTH;
    if (const int32_t refused = CheckDecoded(format, Msg, MsgLen, room, values)) return refused;

    // From here on the buffer is the method's: the count and the CfgBlock
    // are held in host order where they lie, and the reply is formed over them.
    uint32_t *count = nullptr;
    if (format.HasReplyData()) {
        count = reinterpret_cast<uint32_t *>(Msg + format.At(F::ReplyRoom));
        SwapWord(count);
    }
    uint32_t *block = nullptr;
    if (format.request_block.words) {
        block = reinterpret_cast<uint32_t *>(Msg + format.request_block.offset);
        SwapCfgBlock(block);
    }
    const Call call{Msg, values, format.HasData() ? Msg + values[F::DataOffset] : nullptr,
                    count, Msg + format.reply_fixed, block};
    const int32_t status = kInvokers[type](Target, call);

    uint32_t reply_size = format.reply_fixed;
    if (count != nullptr) {
        uint32_t reply_data_len = 0;
        std::memcpy(&reply_data_len, count, sizeof reply_data_len);
        // A method may not claim more reply bytes than it was offered: the
        // framework sends ReplySize bytes from this buffer.
        if (reply_data_len > values[F::ReplyRoom]) reply_data_len = values[F::ReplyRoom];
        wire::PutBe32(Msg + format.At(F::ReplyDataLen), reply_data_len);
        wire::PutBe32(Msg + format.At(F::ReplyOffset), format.reply_fixed);
        reply_size += reply_data_len;
    }
    if (block != nullptr && format.reply_block.words) SwapCfgBlock(block);
    *ReplySize = reply_size;
    return status;
}

}  // namespace vorn
