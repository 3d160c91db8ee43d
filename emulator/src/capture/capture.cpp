#include "capture.h"

#include <chrono>
#include <mutex>

#include "vornapf/vornapf_pcsc.h"

namespace vornapf::capture {
namespace {

std::atomic<bool> g_active{false};

struct Sink {
    std::mutex mutex;
    PcapngWriter writer;
    bool lost = false;  // since Start: something recorded did not reach the file
};

Sink &TheSink() {
    static Sink sink;
    return sink;
}

}  // namespace

int32_t Start(const std::string &path) {
    Sink &sink = TheSink();
    std::lock_guard lock(sink.mutex);
    g_active.store(false, std::memory_order_relaxed);
    sink.lost = false;
    if (!sink.writer.Open(path)) return VORNAPF_ERR_CAPTURE;
    g_active.store(true, std::memory_order_release);
    return 0;
}

int32_t Stop() {
    Sink &sink = TheSink();
    std::lock_guard lock(sink.mutex);
    g_active.store(false, std::memory_order_relaxed);
    if (!sink.writer.Close()) sink.lost = true;
    const bool lost = sink.lost;
    sink.lost = false;
    return lost ? VORNAPF_ERR_CAPTURE : 0;
}

bool Active() { return g_active.load(std::memory_order_acquire); }

uint64_t Now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

void Record(uint64_t micros, CaptureDirection direction, const uint8_t *bytes, size_t count,
            std::string_view comment) {
    if (!Active()) return;
    Sink &sink = TheSink();
    std::lock_guard lock(sink.mutex);
    // A write that fails (disk full) ends the capture rather than leaving a
    // file with a hole in it.
    // Stop reports it.
    if (sink.writer.IsOpen() && !sink.writer.Write(micros, direction, bytes, count, comment)) {
        g_active.store(false, std::memory_order_relaxed);
        sink.writer.Close();
        sink.lost = true;
    }
}

}  // namespace vornapf::capture
