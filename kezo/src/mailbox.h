// mailbox.h - the short way for a call within this process: a worker that
// has just answered a caller watches that caller's slot for its next
// request, and the caller puts the request into the slot itself instead of
// sending a frame. The worker runs it and writes the answer into the same
// slot, so that a call moves one cache line to the worker and back, and
// nothing else: no frame, no work queue, no router.
//
// The slot's mailbox word says who watches it, for which link (a station's
// driver, as link_ids.h names it), and whether a request waits in it:
//   idle    nobody watches: the caller sends a frame as usual;
//   watched a worker of the link's station polls the slot;
//   posted  the caller has put a request in; only that worker takes it;
//   taken   the worker runs it.
// Each watch gets a new epoch, so that a worker that stopped watching and a
// caller that saw it watching cannot meet in a slot another worker watches
// now. A request is posted only into a watched slot and is always taken by
// its watcher, which answers it, or refuses it when its station stops.
// Time-outs, late answers and lost stations follow the slot's claim rules
// (pending.h) exactly as for a frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/records.h"
#include "pending.h"
#include "transport.h"

namespace kezo {

struct Slot;

// What one worker watches.
struct Watch {
    Slot *slot = nullptr;  // null: nothing
    uint64_t word = 0;     // the mailbox word it wrote: watched, its link and epoch
    char driver_name[kFullNameSize] = {};  // the link's driver, for the requests it takes

    bool Active() const { return slot != nullptr; }
};

// ---- the caller's side ---------------------------------------------------------

// Whether the transport in use lets a call to node go the short way now.
bool MayCallShort(uint32_t node);

// Puts the request of a registered call into its slot when a worker watches
// it for this link and the bytes fit; the caller's buffer goes along, for an
// answer longer than the slot carries, and comes back as the answer's bytes.
// False, with nothing changed, otherwise.
bool PostToWatcher(PendingCall *call, uint32_t link, Buffer *bytes, uint32_t room);
// Whether a request put into this slot may still be taken.
bool HoldsCarriedRequest(const Slot *slot);

// ---- the worker's side ---------------------------------------------------------

// At a worker's start: the frame in which it runs the requests it takes from
// slots, with room for an exchange, so that the first request a worker
// takes that way allocates nothing (which worker takes one is the
// scheduler's choice).
void PrepareWorker();

// Watches the slot of the call `id` of this process for further requests on
// link. A watch held before ends first; false when it cannot (a request was
// posted to it meanwhile, which must be taken first) or the slot is not free
// to watch.
bool StartWatch(Watch *watch, uint64_t id, uint32_t link, const char *driver_name);
// Whether something changed in the watched slot: a request was posted, or
// another worker watches it now.
bool WatchChanged(const Watch &watch);
bool WatchPosted(const Watch &watch);
// WatchChanged for a worker's poll: it also fetches the line on which a
// longer request goes on, so that a request which spans two lines reaches
// the worker in the time of one.
bool WatchChangedFetching(const Watch &watch);
// While frames wait for the worker: polls the watched slot for at most
// `most`, as long as its caller is between calls. True once something
// changed in the slot (a request was posted); false when the time ran out,
// or the caller is in a call that did not come this way.
bool AwaitPost(const Watch &watch, std::chrono::nanoseconds most);
// Ends the watch; false when a request was posted meanwhile: it is still
// watched then, and the request must be taken.
bool StopWatch(Watch *watch);
// Takes the posted request, as a frame of this worker's own that says it
// came through the slot.
std::unique_ptr<Frame> TakePosted(Watch *watch);
// The answer to a taken request (frame turned into its reply): it goes into
// the caller's slot, and the worker watches on.
void AnswerPosted(std::unique_ptr<Frame> answer, Watch *watch);
// At a worker's end: the watch stops, and a request posted to it is
// answered as unreachable.
void EndWatch(Watch *watch);

}  // namespace kezo
