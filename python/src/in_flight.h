// in_flight.h - the calls under way on one object that owns a library handle
// (a link, a terminal, a PC/SC port). Each call runs with the GIL released,
// so another thread may close the object meanwhile: closing marks it closed
// at once (a new call raises), then waits for the calls under way, with the
// GIL released, before the handle is freed.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::python {

class InFlight {
public:
    // One call, from its check to its return. Made with the GIL held;
    // raises ValueError(closed_text) when the object is closed or closing.
    class Call {
    public:
        Call(InFlight &calls, const char *closed_text) : calls_(calls) {
            if (!calls_.Enter()) throw pybind11::value_error(closed_text);
        }
        ~Call() { calls_.Leave(); }
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

    private:
        InFlight &calls_;
    };

    bool Closing() const {
        std::lock_guard lock(mutex_);
        return closing_;
    }

    // Marks the object closed and waits until no call is under way; false
    // when it was closed already (by another thread, perhaps still waiting).
    // Called with the GIL held; waits with it released. A thread that is
    // itself inside a call of the object cannot wait for that call: it gets
    // a RuntimeError, and the object stays open.
    bool CloseAndWait(const char *what) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return false;
            if (std::find(callers_.begin(), callers_.end(), std::this_thread::get_id()) != callers_.end()) {
                throw std::runtime_error(std::string(what) + ": close() from inside one of its own calls");
            }
            closing_ = true;
        }
        pybind11::gil_scoped_release unlocked;
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return callers_.empty(); });
        return true;
    }

private:
    bool Enter() {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        callers_.push_back(std::this_thread::get_id());
        return true;
    }
    void Leave() {
        std::lock_guard lock(mutex_);
        callers_.erase(std::find(callers_.begin(), callers_.end(), std::this_thread::get_id()));
        if (callers_.empty()) idle_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::thread::id> callers_;  // one entry per call under way
    bool closing_ = false;
};

}  // namespace vorn::python
