// accounting.h - the counts behind kzh_LiveObjects, kzh_LiveBlocks and
// kzh_MemAllocCalls, and the registry that tells a live pointer from a
// foreign or already freed one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace kezo {

// The set of pointers that one allocator handed out and has not taken back.
// A lookup happens before any byte of the pointer is read, so that a double
// free or a foreign pointer is refused instead of touching freed memory.
class LiveSet {
public:
    void Add(const void *pointer) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.insert(pointer);
        count_.store(static_cast<uint32_t>(live_.size()), std::memory_order_relaxed);
    }
    // True when the pointer was live; it is not live afterwards.
    bool Remove(const void *pointer) {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool was = live_.erase(pointer) != 0;
        count_.store(static_cast<uint32_t>(live_.size()), std::memory_order_relaxed);
        return was;
    }
    bool Contains(const void *pointer) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.count(pointer) != 0;
    }
    // Live pointers that are not counted: objects kept for reuse.
    uint32_t Count() const {
        return count_.load(std::memory_order_relaxed) - parked_.load(std::memory_order_relaxed);
    }
    void Park() { parked_.fetch_add(1, std::memory_order_relaxed); }
    void Unpark() { parked_.fetch_sub(1, std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    std::unordered_set<const void *> live_;
    std::atomic<uint32_t> count_{0};
    std::atomic<uint32_t> parked_{0};
};

// Both leaked on purpose (used until the process ends).
LiveSet &LiveObjects();
LiveSet &LiveBlocks();

}  // namespace kezo
