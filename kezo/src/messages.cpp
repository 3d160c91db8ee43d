// Network messages (net_MsgOpen/Put/Send/Get) and net_Transact.
//
// A message is a framework object: it starts with an ObjHeader and goes away
// through release and obj_Delete like any other. Its buffer travels with the
// request and comes back with the reply, so a reply that arrives after the
// sender gave up finds nothing of the sender's to write into.
//
// Each thread keeps the last message it deleted, with its buffer, for its
// next net_MsgOpen: a thread that calls method after method allocates
// nothing. A kept message does not count as a live object.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "accounting.h"
#include "entry.h"
#include "exchange.h"
#include "guard.h"
#include "kezo/harness.h"
#include "objects.h"
#include "station.h"

namespace kezo {
namespace {

// What the latest exchange offered as reply room, for tests.
std::atomic<uint32_t> g_last_transact_room{0};

struct Message {
    ObjHeader header;  // first, as in every framework object
    uint32_t node = 0;
    uint32_t link = 0;
    char driver_name[kFullNameSize] = {};
    uint32_t size = 0;  // the opened size: the most that may be put
    bool sent = false;
    Buffer bytes;  // the request before the send, the reply after it
    uint32_t cursor = 0;
    bool kept = false;  // deleted, and kept for reuse
};

void Destroy(Message *message) {
    message->~Message();
    FreeObject(message);
}

struct KeptMessage {
    Message *message = nullptr;
    ~KeptMessage() {
        if (message == nullptr) return;
        LiveObjects().Unpark();
        Destroy(message);
    }
};
thread_local KeptMessage t_kept __attribute__((tls_model("initial-exec")));

int32_t MessageHandler(void *object, uint32_t code, uint32_t *out, uintptr_t) {
    if (out != nullptr) *out = 0;
    if (code != kDestroyCode) return KZ_ERR_NOTSUPPORTED;
    auto *message = static_cast<Message *>(object);
    if (message->kept) return KZ_ERR_PARAM;  // deleted before
    if (__atomic_load_n(&message->header.RefCount, __ATOMIC_ACQUIRE) != 0) return KZ_ERR_INUSE;
    if (t_kept.message != nullptr) {
        Destroy(message);
        return 0;
    }
    message->kept = true;
    LiveObjects().Park();
    t_kept.message = message;
    return 0;
}

// A message for net_MsgOpen: the thread's kept one, or a new object.
int32_t TakeMessage(Message **out) {
    if (Message *message = t_kept.message) {
        t_kept.message = nullptr;
        LiveObjects().Unpark();
        message->kept = false;
        *out = message;
        return 0;
    }
    void *object = nullptr;
    if (const int32_t status = CreateObject(&object, sizeof(Message), &MessageHandler))
        return status;
    *out = new (object) Message{};
    return 0;
}

Message *AsMessage(void *object) {
    if (object == nullptr) return nullptr;
    const ObjectPrefix *prefix = PrefixOf(object);
    if (prefix->magic != kObjectMagic || prefix->handler != &MessageHandler) return nullptr;
    auto *message = static_cast<Message *>(object);
    return message->kept ? nullptr : message;
}

// The network identity of a proxy driver, or null when it has none.
// A proxy must be a framework object; its prefix is read without the live
// registry's lock, since this runs on every call.
const NetIdentity *IdentityOf(DrvRecord *proxy) {
    if (proxy == nullptr) return nullptr;
    const ObjectPrefix *prefix = PrefixOf(proxy);
    return prefix->magic == kObjectMagic && prefix->net.node != 0 ? &prefix->net : nullptr;
}

Outgoing RequestTo(uint32_t node, const char *driver_name, uint32_t link, uint32_t room, Buffer bytes) {
    Outgoing outgoing{FrameKind::Request, node, driver_name, room};
    outgoing.link = link;
    outgoing.bytes = std::move(bytes);
    return outgoing;
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t net_MsgOpen(void **Message, DrvRecord *Proxy, uint32_t Size) {
    KEZO_ENTER(KZ_OP_NET_MSG_OPEN);
    return Guarded([&]() -> int32_t {
        if (Message == nullptr) return KZ_ERR_PARAM;
        *Message = nullptr;
        if (Size > KZ_NET_MAX_MESSAGE) return KZ_ERR_TOOLARGE;
        const NetIdentity *target = IdentityOf(Proxy);
        if (target == nullptr) return KZ_ERR_PARAM;
        kezo::Message *message = nullptr;
        if (const int32_t status = TakeMessage(&message)) return status;
        message->header.Flags = kObjFlagFreeOnDestroy;
        message->header.RefCount = 1;
        message->node = target->node;
        message->link = target->link;
        std::memcpy(message->driver_name, target->driver_name, kFullNameSize);
        message->size = Size;
        message->sent = false;
        message->cursor = 0;
        if (!message->bytes.Reserve(Size)) {
            Destroy(message);
            return KZ_ERR_NOMEMORY;
        }
        message->bytes.length = 0;
        *Message = message;
        return 0;
    });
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
    return Guarded([&]() -> int32_t {
        (void)A;
        kezo::Message *message = AsMessage(Message);
        if (message == nullptr || message->sent) return KZ_ERR_PARAM;
        message->sent = true;
        Answer answer = Exchange(
            CurrentStation(),
            RequestTo(message->node, message->driver_name, message->link, message->size,
                      std::move(message->bytes)));
        message->bytes = std::move(answer.bytes);
        return answer.status;
    });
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

uint32_t kzh_LastTransactRoom(void) { return g_last_transact_room.load(std::memory_order_relaxed); }

int32_t net_Transact(DrvRecord *Proxy, void *Buffer, uint32_t RequestLength,
                     uint32_t *ReplyLength, uint32_t A) {
    KEZO_ENTER(KZ_OP_NET_TRANSACT);
    return Guarded([&]() -> int32_t {
        (void)A;
        if (Buffer == nullptr || ReplyLength == nullptr) return KZ_ERR_PARAM;
        // Written only when it changes: every caller's every call reads it.
        if (g_last_transact_room.load(std::memory_order_relaxed) != *ReplyLength)
            g_last_transact_room.store(*ReplyLength, std::memory_order_relaxed);
        if (RequestLength > KZ_NET_EXCHANGE_SIZE) return KZ_ERR_TOOLARGE;
        const NetIdentity *target = IdentityOf(Proxy);
        if (target == nullptr) return KZ_ERR_PARAM;
        // One exchange area per thread, handed back and forth with the frames.
        thread_local kezo::Buffer area __attribute__((tls_model("initial-exec")));
        if (!area.Reserve(KZ_NET_EXCHANGE_SIZE)) return KZ_ERR_NOMEMORY;
        std::memcpy(area.data.get(), Buffer, RequestLength);
        area.length = RequestLength;
        const uint32_t wanted = std::min(*ReplyLength, KZ_NET_EXCHANGE_SIZE);
        *ReplyLength = 0;
        Answer answer = Exchange(
            CurrentStation(),
            RequestTo(target->node, target->driver_name, target->link, KZ_NET_EXCHANGE_SIZE, std::move(area)));
        area = std::move(answer.bytes);
        const uint32_t count = std::min(wanted, area.length);
        if (count != 0) std::memcpy(Buffer, area.data.get(), count);
        *ReplyLength = count;
        return answer.status;
    });
}

}  // extern "C"
