// registry_lock.h - the lock over a station's class and driver registries.
//
// Every request a station serves looks up its driver, on whichever of the
// station's workers takes it, so the workers read the registry at the same
// time, all the time; changes are rare. Each worker reads under a flag on a
// cache line of its own: lookups on different workers neither wait for one
// another nor move a line between them. A writer, and any reader without a
// flag of its own, takes the lock whole: it raises the writing flag and
// waits until no worker reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "spin_lock.h"

namespace kezo {

class RegistryLock {
public:
    // Readers with a flag of their own: at most one thread per index.
    static constexpr unsigned kReaders = 8;

    void lock() {
        writers_.lock();
        writing_.store(true, std::memory_order_seq_cst);
        // A worker raises its flag and then looks at writing_: one of the
        // two sides sees the other.
        for (Reader &reader : readers_)
            PollWhile([&reader] { return reader.reading.load(std::memory_order_seq_cst); });
    }
    void unlock() {
        writing_.store(false, std::memory_order_release);
        writers_.unlock();
    }

    void lock_shared(unsigned index) {
        Reader &reader = readers_[index];
        for (;;) {
            reader.reading.store(true, std::memory_order_seq_cst);
            if (!writing_.load(std::memory_order_seq_cst)) return;
            reader.reading.store(false, std::memory_order_release);
            PollWhile([this] { return writing_.load(std::memory_order_acquire); });
        }
    }
    void unlock_shared(unsigned index) { readers_[index].reading.store(false, std::memory_order_release); }

private:
    struct alignas(64) Reader {
        std::atomic<bool> reading{false};
    };

    SpinLock writers_;
    std::atomic<bool> writing_{false};  // read by every lookup, written by changes only
    Reader readers_[kReaders];
};

}  // namespace kezo
