// ObjRequest on the system objects: the node number of the current station
// (object 3, request 4) and the connect of the network object (object 63,
// request 5, station). Every other object or request is not supported.
#include <atomic>
#include <mutex>

#include "entry.h"
#include "guard.h"
#include "kezo/harness.h"
#include "station.h"
#include "router.h"

namespace kezo {
namespace {

std::atomic<uint32_t> g_node_answer_length{1};

struct Observer {
    std::mutex mutex;
    KzObjRequestObserver observer = nullptr;
    void *context = nullptr;
    KzObjRequestCall last{};
    uint32_t calls = 0;
};

Observer &Observers() {
    static Observer *observer = new Observer;
    return *observer;
}

void Observe(uint32_t object, const uint8_t *request, uint32_t length, uint32_t room,
             uint32_t timeout) {
    Observer &o = Observers();
    std::lock_guard<std::mutex> lock(o.mutex);
    KzObjRequestCall &last = o.last;
    last = KzObjRequestCall{};
    last.ObjectNumber = object;
    last.RequestLength = length;
    last.Room = room;
    last.TimeoutMs = timeout;
    for (uint32_t i = 0; i < length && i < sizeof last.Request; ++i) last.Request[i] = request[i];
    ++o.calls;
    if (o.observer != nullptr) o.observer(o.context, object, request, length, room);
}

// The node answer: one byte, or as many as a test asked for (the second of
// two is 0). Never more than the room is written; the length that comes back
// is the answer's own, so a caller that offered too little room sees that the
// answer was longer than it could take.
int32_t AnswerNode(uint8_t *buffer, uint32_t *reply_length) {
    const uint32_t length = g_node_answer_length.load(std::memory_order_relaxed);
    const uint8_t answer[2] = {static_cast<uint8_t>(CurrentStation()->node), 0};
    const uint32_t written = length < *reply_length ? length : *reply_length;
    for (uint32_t i = 0; i < written; ++i) buffer[i] = answer[i];
    *reply_length = length;
    return 0;
}

int32_t MacConnect(uint32_t node, uint32_t *reply_length) {
    *reply_length = 0;
    KzStation *station = CurrentStation();
    const int32_t status = Network().Connect(station->node, node);
    if (status != 0) return status;
    std::lock_guard<std::mutex> lock(station->connect_mutex);
    station->connected.set(node);
    return 0;
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t ObjRequest(uint8_t *Buffer, uint32_t RequestLength, uint32_t *ReplyLength,
                   uint32_t ObjectNumber, uint32_t TimeoutMs) {
    // Observers see every call, also one that an injected fault makes fail.
    const int32_t injected = EnterOperation(KZ_OP_OBJ_REQUEST, __builtin_return_address(0), nullptr);
    // Both answers are immediate: the time-out is only recorded.
    const uint32_t room = ReplyLength != nullptr ? *ReplyLength : 0;
    Observe(ObjectNumber, Buffer, Buffer != nullptr ? RequestLength : 0, room, TimeoutMs);
    if (injected != 0) return injected;
    return Guarded([&]() -> int32_t {
        if (ReplyLength == nullptr || (Buffer == nullptr && RequestLength != 0))
            return KZ_ERR_PARAM;
        if (ObjectNumber == KZ_OBJ_SYSTEM && RequestLength >= 1 && Buffer[0] == KZ_SYS_REQ_NODE)
            return AnswerNode(Buffer, ReplyLength);
        if (ObjectNumber == KZ_OBJ_NETOBJ && RequestLength >= 2 &&
            Buffer[0] == KZ_NET_REQ_MACCONNECT)
            return MacConnect(Buffer[1], ReplyLength);
        *ReplyLength = 0;
        return KZ_ERR_NOTSUPPORTED;
    });
}

void kzh_SetNodeAnswerLength(uint32_t Length) {
    g_node_answer_length.store(Length > 2 ? 2 : Length, std::memory_order_relaxed);
}

uint32_t kzh_LastObjRequest(KzObjRequestCall *Call) {
    kezo::Observer &o = Observers();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (Call != nullptr) *Call = o.last;
    return o.calls;
}

void kzh_ObserveObjRequest(KzObjRequestObserver Observer, void *Context) {
    GuardedVoid([&] {
        kezo::Observer &o = Observers();
        std::lock_guard<std::mutex> lock(o.mutex);
        o.observer = Observer;
        o.context = Observer != nullptr ? Context : nullptr;
    });
}

}  // extern "C"
