// Network messages (net_MsgOpen/Put/Send/Get) and net_Transact.
//
// A message is a framework object: it starts with an ObjHeader and goes away
// through release and obj_Delete like any other. Its buffer travels with the
// request and comes back with the reply, so a reply that arrives after the
// sender gave up finds nothing of the sender's to write into.
#include <algorithm>
#include <cstring>
#include <new>

#include "entry.h"
#include "kezo/harness.h"
#include "network.h"
#include "objects.h"
#include "station.h"

namespace kezo {
namespace {

struct Message {
    ObjHeader header;  // first, as in every framework object
    uint32_t node = 0;
    char driverName[kFullNameSize] = {};
    uint32_t size = 0;  // the opened size: the most that may be put
    bool sent = false;
    Buffer bytes;  // the request before the send, the reply after it
    uint32_t cursor = 0;
};

int32_t MessageHandler(void *object, uint32_t code, uint32_t *out, uintptr_t) {
    if (out != nullptr) *out = 0;
    if (code != kDestroyCode) return KZ_ERR_NOTSUPPORTED;
    auto *message = static_cast<Message *>(object);
    if (__atomic_load_n(&message->header.RefCount, __ATOMIC_ACQUIRE) != 0) return KZ_ERR_INUSE;
    message->~Message();
    return FreeObject(object);
}

Message *AsMessage(void *object) {
    if (object == nullptr) return nullptr;
    const ObjectPrefix *prefix = PrefixOf(object);
    if (prefix->magic != kObjectMagic || prefix->handler != &MessageHandler) return nullptr;
    return static_cast<Message *>(object);
}

// The network identity of a proxy driver, or null when it has none.
// A proxy must be a framework object; its prefix is read without the live
// registry's lock, since this runs on every call.
const NetIdentity *IdentityOf(DrvRecord *proxy) {
    if (proxy == nullptr) return nullptr;
    const ObjectPrefix *prefix = PrefixOf(proxy);
    return prefix->magic == kObjectMagic && prefix->net.node != 0 ? &prefix->net : nullptr;
}

std::unique_ptr<Frame> RequestFrame(uint32_t node, const char *driverName, uint32_t room,
                                    Buffer bytes) {
    auto frame = NewFrame();
    frame->kind = FrameKind::Request;
    frame->destination = node;
    std::memcpy(frame->driverName, driverName, kFullNameSize);
    frame->room = room;
    frame->bytes = std::move(bytes);
    return frame;
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t net_MsgOpen(void **Message, DrvRecord *Proxy, uint32_t Size) {
    KEZO_ENTER(KZ_OP_NET_MSG_OPEN);
    if (Message == nullptr) return KZ_ERR_PARAM;
    *Message = nullptr;
    if (Size > KZ_NET_MAX_MESSAGE) return KZ_ERR_TOOLARGE;
    const NetIdentity *target = IdentityOf(Proxy);
    if (target == nullptr) return KZ_ERR_PARAM;
    void *object = nullptr;
    if (const int32_t status = CreateObject(&object, sizeof(kezo::Message), &MessageHandler))
        return status;
    auto *message = new (object) kezo::Message{};
    message->header.Flags = kObjFlagFreeOnDestroy;
    message->header.RefCount = 1;
    message->node = target->node;
    std::memcpy(message->driverName, target->driverName, kFullNameSize);
    message->size = Size;
    if (!message->bytes.Reserve(Size)) {
        message->header.RefCount = 0;
        MessageHandler(object, kDestroyCode, nullptr, 0);
        return KZ_ERR_NOMEMORY;
    }
    *Message = object;
    return 0;
}

int32_t net_MsgPut(void *Message, uint32_t A, uint32_t Length, const void *Bytes) {
    KEZO_ENTER(KZ_OP_NET_MSG_PUT);
    (void)A;
    kezo::Message *message = AsMessage(Message);
    if (message == nullptr || message->sent) return KZ_ERR_PARAM;
    if (Length > message->size - message->bytes.length) return KZ_ERR_OVERFLOW;
    if (Length == 0) return 0;
    if (Bytes == nullptr) return KZ_ERR_PARAM;
    std::memcpy(message->bytes.data.get() + message->bytes.length, Bytes, Length);
    message->bytes.length += Length;
    return 0;
}

int32_t net_MsgSend(void *Message, uint32_t A) {
    KEZO_ENTER(KZ_OP_NET_MSG_SEND);
    (void)A;
    kezo::Message *message = AsMessage(Message);
    if (message == nullptr || message->sent) return KZ_ERR_PARAM;
    message->sent = true;
    PendingCall call;
    const int32_t status = Exchange(
        CurrentStation(),
        RequestFrame(message->node, message->driverName, message->size, std::move(message->bytes)),
        NetDeadline(), &call);
    message->bytes = Buffer{};
    message->cursor = 0;
    if (status != 0) return status;
    if (call.answer != nullptr) message->bytes = std::move(call.answer->bytes);
    RecycleFrame(std::move(call.answer));
    return call.status;
}

int32_t net_MsgGet(void *Message, uint32_t A, uint32_t *Length, void *Buffer) {
    KEZO_ENTER(KZ_OP_NET_MSG_GET);
    (void)A;
    kezo::Message *message = AsMessage(Message);
    if (message == nullptr || Length == nullptr) return KZ_ERR_PARAM;
    const uint32_t available = message->sent ? message->bytes.length - message->cursor : 0;
    const uint32_t count = std::min(*Length, available);
    if (count != 0 && Buffer == nullptr) return KZ_ERR_PARAM;
    if (count != 0) std::memcpy(Buffer, message->bytes.data.get() + message->cursor, count);
    message->cursor += count;
    *Length = count;
    return 0;
}

int32_t net_Transact(DrvRecord *Proxy, void *Buffer, uint32_t RequestLength,
                     uint32_t *ReplyLength, uint32_t A) {
    KEZO_ENTER(KZ_OP_NET_TRANSACT);
    (void)A;
    if (Buffer == nullptr || ReplyLength == nullptr) return KZ_ERR_PARAM;
    if (RequestLength > KZ_NET_EXCHANGE_SIZE) return KZ_ERR_TOOLARGE;
    const NetIdentity *target = IdentityOf(Proxy);
    if (target == nullptr) return KZ_ERR_PARAM;
    // One exchange area per thread, handed back and forth with the frames.
    thread_local kezo::Buffer area;
    if (!area.Reserve(KZ_NET_EXCHANGE_SIZE)) return KZ_ERR_NOMEMORY;
    std::memcpy(area.data.get(), Buffer, RequestLength);
    area.length = RequestLength;
    PendingCall call;
    const uint32_t wanted = std::min(*ReplyLength, KZ_NET_EXCHANGE_SIZE);
    *ReplyLength = 0;
    const int32_t status =
        Exchange(CurrentStation(),
                 RequestFrame(target->node, target->driverName, KZ_NET_EXCHANGE_SIZE,
                              std::move(area)),
                 NetDeadline(), &call);
    if (status != 0) return status;
    if (call.answer != nullptr) area = std::move(call.answer->bytes);
    RecycleFrame(std::move(call.answer));
    const uint32_t count = std::min(wanted, area.length);
    if (count != 0) std::memcpy(Buffer, area.data.get(), count);
    *ReplyLength = count;
    return call.status;
}

}  // extern "C"
