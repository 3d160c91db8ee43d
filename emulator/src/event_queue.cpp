// The ring is single-producer, single-consumer: the producer owns tail_ and
// publishes each event with a release store of the slot's own number, which
// the consumer reads with acquire; the consumer owns head_ and publishes it
// likewise, for the producer to see which slots are free. Once an event has
// spilled, every later one spills as well until the consumer has emptied the
// list, so the ring never holds an event newer than one in the list.
#include "event_queue.h"

#include <algorithm>
#include <cstring>

namespace vornapf {

void EventQueue::Push(const uint8_t *bytes, size_t length) {
    length = std::min(length, kEventMax);
    ++pushed_;
    if (!spilling_.load(std::memory_order_acquire)) {
        const size_t tail = tail_;
        // The consumer frees slots; what it freed is read only when the
        // ring looks full.
        if (tail - head_seen_ >= kSlots) head_seen_ = head_.load(std::memory_order_acquire);
        if (tail - head_seen_ < kSlots) {
            Slot &slot = ring_[tail % kSlots];
            slot.length = static_cast<uint32_t>(length);
            std::memcpy(slot.bytes.data(), bytes, length);
            // Sequentially consistent: the event thread counts itself asleep
            // and then looks here (EventSender::Post wakes only sleepers).
            slot.published.store(tail + 1, std::memory_order_seq_cst);
            tail_ = tail + 1;
            return;
        }
    }
    std::lock_guard lock(spill_mutex_);
    spill_.emplace_back(bytes, bytes + length);
    spilling_.store(true, std::memory_order_seq_cst);
}

bool EventQueue::HoldsAtLeast(size_t count) {
    if (pushed_ - popped_seen_ < count) return false;
    popped_seen_ = popped_.load(std::memory_order_acquire);
    return pushed_ - popped_seen_ >= count;
}

bool EventQueue::Ready() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    return ring_[head % kSlots].published.load(std::memory_order_seq_cst) == head + 1 ||
           spilling_.load(std::memory_order_seq_cst);
}

bool EventQueue::PopRing(uint8_t *out, size_t *length) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const Slot &slot = ring_[head % kSlots];
    if (slot.published.load(std::memory_order_acquire) != head + 1) return false;
    *length = slot.length;
    if (out != nullptr) std::memcpy(out, slot.bytes.data(), slot.length);
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool EventQueue::Pop(uint8_t *out, size_t *length) {
    bool taken = PopRing(out, length);
    if (!taken && spilling_.load(std::memory_order_acquire)) {
        std::lock_guard lock(spill_mutex_);
        // What the ring held before the spill began comes first; seeing the
        // spill makes every earlier push to the ring visible here.
        taken = PopRing(out, length);
        if (!taken && !spill_.empty()) {
            const std::vector<uint8_t> &front = spill_.front();
            *length = front.size();
            if (out != nullptr) std::memcpy(out, front.data(), front.size());
            spill_.pop_front();
            taken = true;
        }
        if (spill_.empty()) spilling_.store(false, std::memory_order_release);
    }
    if (taken) popped_.fetch_add(1, std::memory_order_release);
    return taken;
}

}  // namespace vornapf
