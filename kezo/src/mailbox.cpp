#include "mailbox.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "call_slot.h"
#include "futex.h"
#include "kezo/harness.h"
#include "reachability_filter.h"
#include "transport_stacks.h"

namespace kezo {
namespace {

// The mailbox word: state in the low two bits, then the link, then the epoch.
enum BoxState : uint64_t { kIdle = 0, kWatched = 1, kPosted = 2, kTaken = 3 };
constexpr uint64_t kStateMask = 3;
constexpr int kLinkShift = 2;
constexpr int kEpochShift = 34;

BoxState StateOf(uint64_t word) { return static_cast<BoxState>(word & kStateMask); }
uint32_t LinkOf(uint64_t word) { return static_cast<uint32_t>(word >> kLinkShift); }
uint64_t EpochOf(uint64_t word) { return word >> kEpochShift; }
uint64_t With(uint64_t word, BoxState state) { return (word & ~kStateMask) | state; }
uint64_t Word(BoxState state, uint32_t link, uint64_t epoch) {
    return (epoch << kEpochShift) | (uint64_t{link} << kLinkShift) | state;
}

// kzh_HoldPostedRequests: watchers leave posted requests untaken.
std::atomic<bool> g_hold_posted{false};

// The frame in which this worker hands a taken request to the serving code,
// kept with its buffer for the next one.
thread_local std::unique_ptr<Frame> t_posted_frame __attribute__((tls_model("initial-exec")));

std::unique_ptr<Frame> PostedFrame() {
    if (t_posted_frame == nullptr) return std::make_unique<Frame>();
    return std::move(t_posted_frame);
}

}  // namespace

void PrepareWorker() {
    if (t_posted_frame != nullptr) return;
    // Without the memory now, the first request taken makes it.
    std::unique_ptr<Frame> frame(new (std::nothrow) Frame());
    if (frame != nullptr && frame->bytes.Reserve(KZ_NET_EXCHANGE_SIZE)) t_posted_frame = std::move(frame);
}

// ---- the caller's side -------------------------------------------------------------

bool MayCallShort(uint32_t node) {
    switch (ShortCallsAllowed()) {
    case ShortCalls::kNever: return false;
    case ShortCalls::kAlways: return true;
    case ShortCalls::kBetweenReachableNodes: return NodeReachable(node);
    }
    return false;
}

bool PostToWatcher(PendingCall *call, uint32_t link, Buffer *bytes, uint32_t room) {
    auto *slot = static_cast<Slot *>(call->slot);
    if (link == 0 || bytes->length > slot::kCarriedRequest || bytes->data == nullptr || bytes->capacity < room)
        return false;
    uint64_t word = slot->box.load(std::memory_order_acquire);
    if (StateOf(word) != kWatched || LinkOf(word) != link) return false;
    // Only this thread posts into its slot, and a watcher reads these only
    // after it has taken the request: nobody else touches them now.
    const bool one_line = bytes->length <= slot::kRequestOnFirstLine;
    if (bytes->length != 0) std::memcpy(slot->request, bytes->data.get(), bytes->length);
    slot->length = bytes->length;
    slot->room = room;
    slot->reply = std::move(*bytes);
    if (!slot->box.compare_exchange_strong(word, With(word, kPosted), std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
        *bytes = std::move(slot->reply);  // the watcher left just now
        return false;
    }
    call->carried = true;
    call->one_line = one_line;
    return true;
}

bool HoldsCarriedRequest(const Slot *slot) {
    const BoxState state = StateOf(slot->box.load(std::memory_order_acquire));
    return state == kPosted || state == kTaken;
}

// ---- the worker's side -------------------------------------------------------------

bool StartWatch(Watch *watch, uint64_t id, uint32_t link, const char *driver_name) {
    if (link == 0) return false;
    Slot *slot = Pool().OfId(id);
    if (slot == nullptr) return false;
    if (watch->Active() && watch->slot != slot && !StopWatch(watch)) return false;
    uint64_t word = slot->box.load(std::memory_order_acquire);
    const BoxState state = StateOf(word);
    if (state == kPosted || state == kTaken) return false;
    if (watch->slot == slot && word == watch->word) {
        // Watched already, by this worker: a request for another link ends it.
        if (LinkOf(word) == link) return true;
    }
    const uint64_t mine = Word(kWatched, link, EpochOf(word) + 1);
    if (!slot->box.compare_exchange_strong(word, mine, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        if (watch->slot == slot) watch->slot = nullptr;
        return false;
    }
    watch->slot = slot;
    watch->word = mine;
    const size_t length = strnlen(driver_name, kFullNameSize - 1);
    std::memcpy(watch->driver_name, driver_name, length);
    watch->driver_name[length] = '\0';
    return true;
}

bool WatchChanged(const Watch &watch) {
    return watch.slot->box.load(std::memory_order_acquire) != watch.word;
}

bool WatchChangedFetching(const Watch &watch) {
    __builtin_prefetch(watch.slot->request + slot::kRequestOnFirstLine);
    return WatchChanged(watch);
}

bool AwaitPost(const Watch &watch, std::chrono::nanoseconds most) {
    const Slot *slot = watch.slot;
    // A caller that registered a call and has not posted it within a few
    // pauses sent it another way (another link, a longer request).
    int posting_pauses = 16;
    const auto until = Clock::now() + most;
    for (;;) {
        for (int i = 0; i < 8; ++i) {
            if (WatchChanged(watch)) return true;
            if (slot->id.load(std::memory_order_relaxed) != 0 && --posting_pauses < 0) return false;
            CpuRelax();
        }
        if (Clock::now() >= until) return WatchChanged(watch);
    }
}

bool WatchPosted(const Watch &watch) {
    return watch.slot->box.load(std::memory_order_acquire) == With(watch.word, kPosted);
}

bool StopWatch(Watch *watch) {
    if (!watch->Active()) return true;
    uint64_t word = watch->word;
    if (watch->slot->box.compare_exchange_strong(word, With(word, kIdle), std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
        watch->slot = nullptr;
        return true;
    }
    if (word == With(watch->word, kPosted)) return false;
    watch->slot = nullptr;  // another worker watches it now
    return true;
}

std::unique_ptr<Frame> TakePosted(Watch *watch) {
    if (g_hold_posted.load(std::memory_order_relaxed)) return nullptr;
    Slot *slot = watch->slot;
    uint64_t word = With(watch->word, kPosted);
    if (!slot->box.compare_exchange_strong(word, With(watch->word, kTaken), std::memory_order_acq_rel,
                                           std::memory_order_relaxed))
        return nullptr;
    std::unique_ptr<Frame> frame = PostedFrame();
    const PendingTable *owner = slot->owner.load(std::memory_order_acquire);
    frame->kind = FrameKind::Request;
    frame->posted = true;
    frame->link = LinkOf(watch->word);
    // Zero when the caller gave up already: the request still runs, as a
    // queued one would, and its answer finds nobody.
    frame->correlation = slot->id.load(std::memory_order_acquire);
    frame->source = owner != nullptr ? owner->Node() : 0;
    frame->destination = 0;
    frame->status = 0;
    frame->next = nullptr;
    frame->room = slot->room;
    std::memcpy(frame->driver_name, watch->driver_name, sizeof frame->driver_name);
    const uint32_t length = slot->length;
    // Without memory for the handler's room, the serving code refuses the
    // request as it would a frame's.
    if (frame->bytes.Reserve(std::max(frame->room, length))) {
        if (length != 0) std::memcpy(frame->bytes.data.get(), slot->request, length);
        frame->bytes.length = length;
    } else {
        frame->bytes.length = 0;
    }
    return frame;
}

void AnswerPosted(std::unique_ptr<Frame> answer, Watch *watch) {
    Slot *slot = watch->slot;
    // Watched again from now on: the caller may post its next request the
    // moment it sees this answer.
    slot->box.store(watch->word, std::memory_order_release);
    const uint64_t id = answer->correlation;
    // An answer to a station cut off the network is lost, as its frame would be.
    const bool cut_off = ShortCallsAllowed() == ShortCalls::kBetweenReachableNodes &&
                         !NodeReachable(answer->destination);
    if (!cut_off && ClaimSlot(slot, id)) {
        slot->status = answer->status;
        const uint32_t count = answer->bytes.length;
        if (count <= slot::kCarriedAnswer) {
            if (count != 0) std::memcpy(slot->answer, answer->bytes.data.get(), count);
            slot->answer_length = slot::kAnswerCarried | count;
        } else {
            // The caller's own buffer, which came along in the slot, has the
            // room that the handler had.
            std::memcpy(slot->reply.data.get(), answer->bytes.data.get(), count);
            slot->reply.length = count;
            slot->answer_length = slot::kAnswerInBuffer;
        }
        PublishAnswer(slot, id);
    }
    answer->posted = false;
    t_posted_frame = std::move(answer);
}

void EndWatch(Watch *watch) {
    if (StopWatch(watch)) return;
    Slot *slot = watch->slot;
    watch->slot = nullptr;
    uint64_t word = With(watch->word, kPosted);
    if (!slot->box.compare_exchange_strong(word, With(word, kTaken), std::memory_order_acq_rel,
                                           std::memory_order_relaxed))
        return;
    // As a request queued at a station that goes away. The id is read while
    // the request is still taken, so that it cannot be the caller's next.
    const uint64_t id = slot->id.load(std::memory_order_acquire);
    if (ClaimSlot(slot, id)) {
        slot->status = KZ_ERR_UNREACHABLE;
        slot->answer_length = 0;
        PublishAnswer(slot, id);
    }
    slot->box.store(With(word, kIdle), std::memory_order_release);
}

}  // namespace kezo

extern "C" void kzh_HoldPostedRequests(int Hold) {
    kezo::g_hold_posted.store(Hold != 0, std::memory_order_relaxed);
}
