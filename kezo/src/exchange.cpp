// The request side of the network: a frame out through the router, its
// answer matched by correlation id.
#include "exchange.h"

#include <atomic>

#include "futex.h"
#include "kezo/harness.h"
#include "mailbox.h"
#include "pending.h"
#include "router.h"
#include "station.h"

namespace kezo {
namespace {

std::atomic<uint32_t> g_net_timeout_ms{2000};

// The calling thread's spare frame: the answer to its last call, which came
// back in the frame the thread sent. It is not touched when kept: the
// answering thread may have written it last, and the next Reset pulls it in.
thread_local std::unique_ptr<Frame> t_spare_frame __attribute__((tls_model("initial-exec")));

std::unique_ptr<Frame> NewFrame() {
    if (t_spare_frame == nullptr) return std::make_unique<Frame>();
    return std::move(t_spare_frame);
}

}  // namespace

std::chrono::milliseconds NetTimeout() {
    return std::chrono::milliseconds(g_net_timeout_ms.load(std::memory_order_relaxed));
}

Answer Exchange(KzStation *from, Outgoing outgoing) {
    Answer answer;
    const std::chrono::milliseconds timeout = NetTimeout();
    PendingCall call;
    if ((answer.status = from->pending.Register(&call)) != 0) return answer;
    // A worker of the destination that watches this thread's slot takes the
    // request from there (a node cut off the network gets nothing, as a
    // frame to it is dropped).
    if (outgoing.kind == FrameKind::Request && MayCallShort(outgoing.destination) &&
        PostToWatcher(&call, outgoing.link, &outgoing.bytes, outgoing.room)) {
        if ((answer.status = from->pending.Wait(&call, timeout)) != 0) return answer;
        answer.status = call.status;
        answer.bytes = std::move(call.reply);
        return answer;
    }
    auto frame = NewFrame();
    frame->Reset(outgoing.kind, outgoing.destination, outgoing.driver_name);
    frame->room = outgoing.room;
    frame->bytes = std::move(outgoing.bytes);
    frame->source = from->node;
    frame->correlation = call.id;
    frame->link = outgoing.link;
    if ((answer.status = Network().Send(std::move(frame))) != 0) {
        from->pending.Withdraw(&call);
        return answer;
    }
    if ((answer.status = from->pending.Wait(&call, timeout)) != 0) return answer;
    answer.status = call.status;
    answer.bytes = std::move(call.reply);
    if (call.frame != nullptr) t_spare_frame = std::move(call.frame);
    return answer;
}

}  // namespace kezo

extern "C" void kzh_SetNetTimeout(uint32_t Milliseconds) {
    kezo::g_net_timeout_ms.store(Milliseconds, std::memory_order_relaxed);
}

extern "C" uint32_t kzh_PollingProcessors(void) { return kezo::ProcessorsForPolling(); }
