// accounting.h - the counts behind kzh_LiveObjects, kzh_LiveBlocks and
// kzh_MemAllocCalls, and the registry that tells a live pointer from a
// foreign or already freed one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "spin_lock.h"

namespace kezo {

// The set of pointers that one allocator handed out and has not taken back.
// A lookup happens before any byte of the pointer is read, so that a double
// free or a foreign pointer is refused instead of touching freed memory.
//
// Every call over the network creates, checks and frees objects, from any
// number of threads at once: the set is split by address into shards of their
// own lock and cache line, so that threads working with their own objects do
// not queue behind one lock. The count of kept objects is split likewise, by
// thread.
class LiveSet {
public:
    void Add(const void *pointer) {
        Shard &shard = ShardOf(pointer);
        std::lock_guard<SpinLock> lock(shard.mutex);
        shard.live.insert(pointer);
        shard.count.store(static_cast<uint32_t>(shard.live.size()), std::memory_order_relaxed);
    }
    // True when the pointer was live; it is not live afterwards.
    bool Remove(const void *pointer) {
        Shard &shard = ShardOf(pointer);
        std::lock_guard<SpinLock> lock(shard.mutex);
        const bool was = shard.live.erase(pointer) != 0;
        shard.count.store(static_cast<uint32_t>(shard.live.size()), std::memory_order_relaxed);
        return was;
    }
    bool Contains(const void *pointer) const {
        const Shard &shard = ShardOf(pointer);
        std::lock_guard<SpinLock> lock(shard.mutex);
        return shard.live.count(pointer) != 0;
    }
    // Live pointers that are not counted: objects kept for reuse. The sums
    // wrap: a thread's part of the kept count may go below zero.
    uint32_t Count() const {
        uint32_t count = 0;
        for (const Shard &shard : shards_) count += shard.count.load(std::memory_order_relaxed);
        for (const Parked &parked : parked_) count -= parked.count.load(std::memory_order_relaxed);
        return count;
    }
    void Park() { ParkedOfThread().fetch_add(1, std::memory_order_relaxed); }
    void Unpark() { ParkedOfThread().fetch_sub(1, std::memory_order_relaxed); }

private:
    static constexpr unsigned kShardBits = 6;
    static constexpr size_t kShards = size_t{1} << kShardBits;
    struct alignas(64) Shard {
        mutable SpinLock mutex;  // held for a lookup or an insertion only
        std::unordered_set<const void *> live;
        std::atomic<uint32_t> count{0};
    };
    struct alignas(64) Parked {
        std::atomic<uint32_t> count{0};
    };

    Shard &ShardOf(const void *pointer) { return shards_[IndexOf(pointer)]; }
    const Shard &ShardOf(const void *pointer) const { return shards_[IndexOf(pointer)]; }
    static size_t IndexOf(const void *pointer) {
        // Every bit of the address counts: the allocator gives each thread
        // an arena of its own, and the objects threads make one after the
        // other sit at the same offset in each, differing only far above.
        // The top bits of a Fibonacci product depend on all of them.
        const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
        return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits));
    }
    std::atomic<uint32_t> &ParkedOfThread() {
        static std::atomic<uint32_t> next{0};
        thread_local const uint32_t mine __attribute__((tls_model("initial-exec"))) =
            next.fetch_add(1, std::memory_order_relaxed) % kShards;
        return parked_[mine].count;
    }

    Shard shards_[kShards];
    Parked parked_[kShards];
};

// Both leaked on purpose (used until the process ends).
LiveSet &LiveObjects();
LiveSet &LiveBlocks();

}  // namespace kezo
