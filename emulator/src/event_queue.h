// event_queue.h - the events that wait for the event thread.
//
// A command's events are few and short, and follow each other closely: a
// ring of fixed slots carries them without a lock and without allocating.
// Only a burst that fills the ring spills into a list under a lock, which
// the queue leaves again as soon as the thread has caught up; the order of
// the events is kept throughout.
//
// One producer at a time (the card engine posts with its lock held) and one
// consumer at a time (the event sender takes events with its own lock held).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "tlv.h"

namespace vornapf {

class EventQueue {
public:
    static constexpr size_t kSlots = 64;

    // Appends one event of at most kEventMax bytes (longer ones are cut).
    void Push(const uint8_t *bytes, size_t length);
    // Moves the oldest event into out (at least kEventMax bytes), or drops
    // it when out is null; false when none waits.
    bool Pop(uint8_t *out, size_t *length);
    // For the producer: whether at least `count` events are pushed and not
    // yet popped. It reads the consumer's count only when its own view of
    // it (never too low) says so.
    bool HoldsAtLeast(size_t count);
    // For the consumer: whether an event waits. It reads the slot the next
    // event goes into, which is what the event thread polls while it waits.
    bool Ready() const;

private:
    // A slot says itself which event it holds (its index + 1, 0: none yet),
    // on the same line as a short event's bytes: the consumer finds the
    // event and reads it with one line.
    struct alignas(64) Slot {  // neighbours never share a line
        std::atomic<size_t> published{0};
        uint32_t length = 0;
        std::array<uint8_t, kEventMax> bytes;
    };
    bool PopRing(uint8_t *out, size_t *length);

    std::array<Slot, kSlots> ring_;
    // The producer's own line: its index, its count and its view of the
    // consumer's, which it refreshes only when the ring looks full or the
    // limit reached.
    alignas(64) size_t tail_ = 0;
    size_t pushed_ = 0;
    size_t head_seen_ = 0;    // the consumer's head_, as the producer last read it
    size_t popped_seen_ = 0;  // popped_, likewise
    // The consumer's line, which the producer only reads.
    alignas(64) std::atomic<size_t> head_{0};
    std::atomic<size_t> popped_{0};

    // While events wait here, new ones follow them here too.
    alignas(64) std::atomic<bool> spilling_{false};
    std::mutex spill_mutex_;
    std::deque<std::vector<uint8_t>> spill_;
};

}  // namespace vornapf
