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
    // Events pushed and not yet popped.
    size_t Count() const {
        return pushed_.load(std::memory_order_acquire) - popped_.load(std::memory_order_acquire);
    }

private:
    struct alignas(64) Slot {  // neighbours never share a line
        uint32_t length = 0;
        std::array<uint8_t, kEventMax> bytes;
    };
    bool PopRing(uint8_t *out, size_t *length);

    std::array<Slot, kSlots> ring_;
    // Each side's index and count on a line of its own: the other side only
    // reads them.
    alignas(64) std::atomic<size_t> tail_{0};  // the producer's
    std::atomic<size_t> pushed_{0};
    alignas(64) std::atomic<size_t> head_{0};  // the consumer's
    std::atomic<size_t> popped_{0};

    // While events wait here, new ones follow them here too.
    alignas(64) std::atomic<bool> spilling_{false};
    std::mutex spill_mutex_;
    std::deque<std::vector<uint8_t>> spill_;
};

}  // namespace vornapf
