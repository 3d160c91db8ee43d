// The client stubs of the proxy class: each turns one method call into a
// method message to the driver that the proxy stands for and decodes the
// reply into the caller's arguments. The six message-form stubs share one
// path and the five exchange-form stubs another; the format table tells them
// apart. Nothing is allocated here: headers and the exchange buffer live on
// the stub's stack, and the caller's data go to net_MsgPut as they are.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "framework/release.h"
#include "remote/message_format.h"
#include "remote/proxy_class.h"
#include "remote/proxy_driver.h"

namespace vorn {
namespace {

using F = Field;

// A message-form call: its header words, its data (DataLen bytes) and, for
// the two types with reply data, the caller's count and reply area.
struct MessageCall {
    uint8_t type;
    FieldValues values;
    const uint8_t *data = nullptr;
    uint32_t *reply_len = nullptr;  // in: the room at reply; out: the announced length
    uint8_t *reply = nullptr;
};

// Reads the reply of a message that has been sent: the fixed header, then
// the announced data into the caller's room.
int32_t ReadReply(void *message, const MethodFormat &format, const MessageCall &call) {
    uint8_t header[kMaxMessageHeader];
    uint32_t got = format.reply_fixed;
    if (const int32_t status = net_MsgGet(message, 0, &got, header)) return status;
    const ReplyHeader parsed = ParseReplyHeader(format, header, got);
    if (parsed.status != 0) return parsed.status;
    const uint32_t room = call.values[F::ReplyRoom];
    *call.reply_len = parsed.reply_data_len;
    // More than was offered would overrun the caller: nothing is read, and
    // the announced length tells the caller how much room it would take.
    if (parsed.reply_data_len > room) return ST_TOO_SMALL;
    uint32_t count = parsed.reply_data_len;
    return net_MsgGet(message, 0, &count, call.reply);
}

int32_t SendAndRead(void *message, const MethodFormat &format, const MessageCall &call) {
    uint8_t header[kMaxMessageHeader];
    const uint32_t header_len = EncodeRequest(format, call.values, nullptr, header);
    if (const int32_t status = net_MsgPut(message, 0, header_len, header)) return status;
    if (format.HasData()) {
        if (const int32_t status = net_MsgPut(message, 0, call.values[F::DataLen], call.data))
            return status;
    }
    if (const int32_t status = net_MsgSend(message, 0)) return status;
    if (!format.HasReplyData()) return 0;
    return ReadReply(message, format, call);
}

int32_t SendMessage(DrvRecord *handle, const MessageCall &call) {
    const MethodFormat &format = FormatOf(call.type);
    void *message = nullptr;
    const uint32_t size =
        MessageOpenSize(format, call.values[F::DataLen], call.values[F::ReplyRoom]);
    if (const int32_t status = net_MsgOpen(&message, handle, size)) return status;
    const int32_t result = SendAndRead(message, format, call);
    Release(message);
    return result;
}

// An exchange-form call: the request at the start of a buffer on this
// stack, one net_Transact, the reply (if any) decoded into out.
int32_t Exchange(DrvRecord *handle, uint8_t type, const FieldValues &values,
                 const uint32_t *cfg_block, void *out) {
    const MethodFormat &format = FormatOf(type);
    uint8_t buffer[kExchangeBufferSize];
    const uint32_t request_len = EncodeRequest(format, values, cfg_block, buffer);
    uint32_t reply_len = format.exchange_room;
    if (const int32_t status = net_Transact(handle, buffer, request_len, &reply_len, 0))
        return status;
    return DecodeExchangeReply(format, buffer, sizeof buffer, reply_len, out);
}

FieldValues Values(std::initializer_list<std::pair<Field, uint32_t>> words) {
    FieldValues values;
    for (const auto &[field, value] : words) values[field] = value;
    return values;
}

}  // namespace

int32_t ProxySysCfg(DrvRecord *Handle, uint32_t Len, const uint8_t *Data, uint32_t *ReplyLen,
                    uint8_t *Reply) {
    return SendMessage(Handle, {type::SysCfg, Values({{F::DataLen, Len}, {F::ReplyRoom, *ReplyLen}}), Data,
                                ReplyLen, Reply});
}

int32_t ProxySysCB(DrvRecord *Handle, uint32_t Len, const uint8_t *Data) {
    return SendMessage(Handle, {type::SysCB, Values({{F::DataLen, Len}}), Data});
}

int32_t ProxyATRSet(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data) {
    return SendMessage(Handle, {type::ATRSet, Values({{F::Param, Param}, {F::DataLen, Len}}), Data});
}

int32_t ProxyATRGet(DrvRecord *Handle, uint32_t Param, uint32_t *BufLen, uint8_t *Buf) {
    return SendMessage(Handle, {type::ATRGet, Values({{F::Param, Param}, {F::ReplyRoom, *BufLen}}), nullptr,
                                BufLen, Buf});
}

int32_t ProxyDataPut(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data) {
    return SendMessage(Handle, {type::DataPut, Values({{F::Param, Param}, {F::DataLen, Len}}), Data});
}

int32_t ProxyDataGet(DrvRecord *Handle, uint32_t Param1, uint32_t Param2) {
    return Exchange(Handle, type::DataGet, Values({{F::Param1, Param1}, {F::Param2, Param2}}), nullptr,
                    nullptr);
}

int32_t ProxyBlockPut(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data) {
    return SendMessage(Handle, {type::BlockPut, Values({{F::Param, Param}, {F::DataLen, Len}}), Data});
}

int32_t ProxySW12Put(DrvRecord *Handle, uint32_t SW12) {
    return Exchange(Handle, type::SW12Put, Values({{F::SW12, SW12}}), nullptr, nullptr);
}

int32_t ProxySysInfoGet(DrvRecord *Handle, uint8_t *Info) {
    return Exchange(Handle, type::SysInfoGet, {}, nullptr, Info);
}

int32_t ProxyMute(DrvRecord *Handle, uint32_t Param1, uint32_t Param2) {
    return Exchange(Handle, type::Mute, Values({{F::Param1, Param1}, {F::Param2, Param2}}), nullptr,
                    nullptr);
}

int32_t ProxyCfg(DrvRecord *Handle, uint32_t *CfgBlock) {
    return Exchange(Handle, type::Cfg, {}, CfgBlock, CfgBlock);
}

int32_t ProxyMethodsInit(MethodTable *Methods) {
    *Methods = MethodTable{ProxySysCfg, ProxySysCB,    ProxyATRSet,  ProxyATRGet,
                           ProxyDataPut, ProxyDataGet,  ProxyBlockPut, ProxySW12Put,
                           ProxySysInfoGet, ProxyMute, ProxyCfg};
    return 0;
}

}  // namespace vorn
